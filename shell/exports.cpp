// The module's five exports: the entry point and the in-process server's
// standard functions.
#include "class_object.h"
#include "com_guard.h"
#include "module.h"
#include "registration.h"

using namespace kerf;

// The module-wide state is built before the loader calls this for
// DLL_PROCESS_ATTACH and taken down after DLL_PROCESS_DETACH; all that is
// left to do here is to refuse the load when it could not be built.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    return ModuleInitFailed() ? FALSE : TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return GuardedCall([&] { return GetClassObject(rclsid, riid, ppv); });
}

STDAPI DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return RegisterServer(); }

STDAPI DllUnregisterServer() { return UnregisterServer(); }
