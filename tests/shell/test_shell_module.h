// The component module as the shell's tests reach it: loaded by the
// layer's loader and called through its exports, as a host does. Each test
// process keeps its own registry file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kerf_com_ptr.h"
#include "kerfmark_interfaces.h"
#include "media_fixtures.h"

namespace kerf::test {

typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, void**);
typedef HRESULT(STDMETHODCALLTYPE* ServerFunction)();

struct ShellModule {
    HMODULE handle = nullptr;
    GetClassObjectFunction get_class_object = nullptr;
    ServerFunction can_unload_now = nullptr;
    ServerFunction register_server = nullptr;
    ServerFunction unregister_server = nullptr;

    // An export as its real type. FARPROC is a generic function pointer; the
    // cast goes through void(*)(), the type compilers accept for that.
    template <typename Function>
    static Function Export(HMODULE handle, const char* name) {
        return reinterpret_cast<Function>(
            reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
    }

    // Loads the module at `path`; every member stays null on failure.
    static ShellModule Load(const std::string& path) {
        ShellModule module;
        module.handle = LoadLibraryA(path.c_str());
        if (!module.handle) return module;
        module.get_class_object = Export<GetClassObjectFunction>(module.handle, "DllGetClassObject");
        module.can_unload_now = Export<ServerFunction>(module.handle, "DllCanUnloadNow");
        module.register_server = Export<ServerFunction>(module.handle, "DllRegisterServer");
        module.unregister_server = Export<ServerFunction>(module.handle, "DllUnregisterServer");
        return module;
    }

    bool complete() const {
        return handle && get_class_object && can_unload_now && register_server &&
               unregister_server;
    }
};

// This process's registry file, made empty; the runtime reads its location
// from KERF_REGISTRY_FILE.
inline std::string UseFreshRegistry() {
    const std::string path = TempDir() + "/shell-registry-" + std::to_string(getpid());
    std::remove(path.c_str());
    setenv("KERF_REGISTRY_FILE", path.c_str(), 1);
    return path;
}

// The module built with the tests, loaded once per process.
inline const ShellModule& Module() {
    static const ShellModule module = [] {
        UseFreshRegistry();
        return ShellModule::Load(KERF_MODULE_PATH);
    }();
    return module;
}

// A copy of the module under its own path: a separate instance with fresh
// module-wide state.
inline std::string ModuleCopy(const std::string& folder) {
    RunCommand("mkdir -p " + ShellQuote(folder));
    const std::string path = folder + "/libkerfmarker.so";
    int status = -1;
    RunCommand("cp " + ShellQuote(KERF_MODULE_PATH) + " " + ShellQuote(path), &status);
    return status == 0 ? path : "";
}

inline IClassFactory* ClassFactory(const ShellModule& module) {
    IClassFactory* factory = nullptr;
    if (FAILED(module.get_class_object(CLSID_CKerfmark, IID_IClassFactory,
                                       reinterpret_cast<void**>(&factory))))
        return nullptr;
    return factory;
}

inline IKerfmark* CreateCutter(const ShellModule& module) {
    const kerf::ComPtr<IClassFactory> factory(ClassFactory(module));
    if (!factory) return nullptr;
    IKerfmark* cutter = nullptr;
    factory->CreateInstance(nullptr, IID_IKerfmark, reinterpret_cast<void**>(&cutter));
    return cutter;
}

// A UTF-16 copy of ASCII text.
inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline std::string Narrow(const OLECHAR* text) {
    std::string narrow;
    for (; text && *text; ++text) narrow += char(*text);
    return narrow;
}

}  // namespace kerf::test
