// Winelib build only: pins the module when it loads.
//
// Wine's loader faults when a Winelib module is loaded again after it was
// unloaded (CoFreeUnusedLibraries, a host's FreeLibrary), so the module
// takes itself out of unloading and stays until the process ends. Wine runs
// a Winelib module's static constructors from its entry point on the first
// DLL_PROCESS_ATTACH, when the module is in the loader's list and its
// imports are bound, just before the component's own DllMain.
#include "kerf_platform.h"

namespace {

void PinThisModule() {
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&PinThisModule), &pinned);
}

struct PinAtLoad {
    PinAtLoad() { PinThisModule(); }
} pin_at_load;

}  // namespace
