// Windows build only: the few things our own layer offers beyond the
// platform's API, built on the real one. Included by kerf_platform.h after
// the system's headers.
#pragma once

#if !defined(_WIN32)
#error "windows_extras.h belongs to the Windows build"
#endif

#include <type_traits>

static_assert(std::is_same_v<WCHAR, wchar_t> && sizeof(WCHAR) == 2, "WCHAR is the 2-byte wchar_t");
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4, "LONG is 32-bit");

// The media library's file protocol takes names as UTF-8 and opens them
// through the wide file API, so every name survives, whatever the ANSI code
// page; a name in the ANSI code page would lose every character outside it.
#define KERF_CP_MEDIA CP_UTF8

#ifndef IO_REPARSE_TAG_AF_UNIX
#define IO_REPARSE_TAG_AF_UNIX 0x80000023L
#endif

// The module whose code or data contains `address`, without adding a
// reference; null when none does.
inline HMODULE kerf_ModuleOfAddress(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

// A media library name (UTF-8) as a wide file name; empty when it is not
// valid UTF-8.
inline std::wstring kerf_WideFileName(const char* utf8) {
    const int length = utf8 ? int(std::strlen(utf8)) : 0;
    if (length == 0) return std::wstring();
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, length, nullptr, 0);
    if (needed <= 0) return std::wstring();
    std::wstring wide(size_t(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, length, wide.data(), needed);
    return wide;
}

// A name in the named-pipe namespace (\\.\pipe\..., \\?\pipe\..., or a
// server's \\host\pipe\...), with either kind of slash.
inline bool kerf_IsPipeName(const std::wstring& name) {
    auto slash = [&](size_t i) { return i < name.size() && (name[i] == L'\\' || name[i] == L'/'); };
    if (!slash(0) || !slash(1)) return false;
    const size_t host_end = name.find_first_of(L"\\/", 2);
    if (host_end == std::wstring::npos || host_end == 2) return false;
    return name.size() > host_end + 5 && _wcsnicmp(name.c_str() + host_end + 1, L"pipe", 4) == 0 &&
           slash(host_end + 5);
}

// True when both names lead to the same existing file: the same volume and
// file index, however the names spell it (case, short names, links).
inline bool kerf_SameFile(const char* a, const char* b) {
    const std::wstring names[2] = {kerf_WideFileName(a), kerf_WideFileName(b)};
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Opening a pipe name would connect to its server.
        if (names[i].empty() || kerf_IsPipeName(names[i])) return false;
        const HANDLE file = CreateFileW(names[i].c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const BOOL known = GetFileInformationByHandle(file, &info[i]);
        CloseHandle(file);
        if (!known) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// True when the name is a named pipe or a Unix-domain socket: reading one
// blocks or never ends.
inline bool kerf_IsPipeOrSocket(const char* name) {
    const std::wstring wide = kerf_WideFileName(name);
    if (wide.empty()) return false;
    if (kerf_IsPipeName(wide)) return true;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           found.dwReserved0 == DWORD(IO_REPARSE_TAG_AF_UNIX);
}

// True when the name is an existing file other than a file on a disk: a
// device (NUL, CON), a folder, a pipe. Such a file is never removed.
inline bool kerf_IsSpecialFile(const char* name) {
    const std::wstring wide = kerf_WideFileName(name);
    if (wide.empty()) return false;
    if (kerf_IsPipeName(wide)) return true;
    const HANDLE file = CreateFileW(wide.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool disk_file = GetFileType(file) == FILE_TYPE_DISK &&
                           GetFileInformationByHandle(file, &info) &&
                           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(file);
    return !disk_file;
}
