// Winelib build only: the module's entry point, ahead of DllMain.
//
// Wine's loader faults when a Winelib module is loaded again after it was
// unloaded (CoFreeUnusedLibraries, a host's FreeLibrary), so the module
// pins itself on its first attach and stays until the process ends. Every
// notification then goes to the component's own DllMain unchanged.
#include "kerf_platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI KerfWinelibEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE pinned = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCWSTR>(&KerfWinelibEntry), &pinned))
            return FALSE;
    }
    return DllMain(instance, reason, reserved);
}
