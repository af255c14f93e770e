// Winelib build only: the few things our own layer offers beyond the
// platform's API, built on Wine's real one. Included by kerf_platform.h
// after Wine's headers.
#pragma once

#if !defined(KERF_WINELIB)
#error "winelib_extras.h belongs to the Winelib build"
#endif

#include <type_traits>

// The same sizes as our own layer: WCHAR is char16_t, LONG and ULONG are
// 32-bit even though long is 64-bit here.
static_assert(std::is_same_v<WCHAR, char16_t>, "compile with -UWINE_UNICODE_NATIVE -fno-short-wchar");
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4, "LONG is 32-bit");

// The module whose code or data contains `address`, without adding a
// reference; null when none does. Wine answers it from its loader's list.
inline HMODULE kerf_ModuleOfAddress(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}
