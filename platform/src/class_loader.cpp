// In-process class loading: the registry names the server module, which is
// loaded once per process and asked for the class object through its
// DllGetClassObject export.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "classes_root.h"

namespace {

typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDMETHODCALLTYPE* CanUnloadNowFunction)();

// FARPROC is the platform's generic export type; going through void*
// states that the real signature is known.
template <class Function>
Function ExportOf(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// One entry stands for one successful load and owns that reference on the module until
// CoFreeUnusedLibraries gives it back. Paths are compared as exact text.
struct ServerModule {
    std::u16string path;
    HMODULE module;
};

std::mutex servers_mutex;
std::vector<ServerModule>& Servers() {
    static std::vector<ServerModule> servers;
    return servers;
}

// Reads CLSID\{...}\InprocServer32; the buffer of 39 holds the GUID's 38 characters and the
// terminator. A missing key and an empty path both count as an unregistered class.
HRESULT ServerPath(REFCLSID clsid, std::u16string& path) {
    OLECHAR guid[39];
    StringFromGUID2(clsid, guid, 39);
    if (!kerf::platform::ReadClassesRootString(u"CLSID\\" + std::u16string(guid) + u"\\InprocServer32",
                                               path) ||
        path.empty())
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

// The loaded server for the path, loading it on first use.
HRESULT ServerModuleFor(const std::u16string& path, HMODULE& module) {
    // Held across the load as well as the search, so two threads asking for the same new path
    // cannot both load it and add two entries.
    std::lock_guard lock(servers_mutex);
    for (const ServerModule& server : Servers()) {
        if (server.path == path) {
            module = server.module;
            return S_OK;
        }
    }
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    Servers().push_back(ServerModule{path, module});
    return S_OK;
}

}  // namespace

extern "C" {

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid,
                                LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!kerf::platform::ThreadHasApartment()) return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::u16string path;
    if (const HRESULT hr = ServerPath(rclsid, path); FAILED(hr)) return hr;
    HMODULE module = nullptr;
    if (const HRESULT hr = ServerModuleFor(path, module); FAILED(hr)) return hr;
    auto get_class_object = ExportOf<GetClassObjectFunction>(module, "DllGetClassObject");
    if (!get_class_object) return CO_E_ERRORINDLL;
    return get_class_object(rclsid, riid, ppv);
}

// Gets the class factory through CoGetClassObject, so the apartment, context and registry checks
// there apply here too. The factory serves one call and is released whether or not that call
// succeeds.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<LPVOID*>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

// Works in two phases: idle servers leave the table under the lock, and their modules are freed
// after it is dropped. No later lookup can find a freed module, and a server's detach code does
// not run under servers_mutex.
void WINAPI CoFreeUnusedLibraries() {
    std::vector<HMODULE> unloadable;
    {
        std::lock_guard lock(servers_mutex);
        auto& servers = Servers();
        auto idle = [&](const ServerModule& server) {
            auto can_unload = ExportOf<CanUnloadNowFunction>(server.module, "DllCanUnloadNow");
            // A server without the export cannot say that it is idle, so it stays loaded, as does
            // one that answers anything but S_OK.
            if (!can_unload || can_unload() != S_OK) return false;
            unloadable.push_back(server.module);
            return true;
        };
        servers.erase(std::remove_if(servers.begin(), servers.end(), idle), servers.end());
    }
    for (HMODULE module : unloadable) FreeLibrary(module);
}

}  // extern "C"
