/*
 * Loads the component's shared library and has its exported class object make one cutter. The path
 * is settled first, then the library is loaded, its entry point looked up and the factory used
 * once; a failed step ends in a failing HRESULT and a message in error.
 */
#include "component_loader.h"

#include <unistd.h>

#include <cstdlib>

namespace kerfcut {

namespace {

typedef HRESULT(STDMETHODCALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, void**);

std::string HexCode(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

// An installed kerfcut uses the module installed with it; one in the build
// tree, the module built with it.
std::string DefaultModulePath() {
    char program[4096];
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    // A return of 0 means failure and one equal to the buffer size a truncated path; both fall
    // through to the build tree's module.
    if (length > 0 && length < sizeof program) {
        std::string installed(program, length);
        installed.erase(installed.find_last_of('/') + 1);
        installed += KERFCUT_INSTALLED_MODULE;
        if (access(installed.c_str(), F_OK) == 0) return installed;
    }
    return KERFCUT_MODULE_PATH;
}

}  // namespace

HRESULT CreateCutter(IKerfmark** cutter, std::string& error) {
    *cutter = nullptr;
    const char* from_environment = std::getenv("KERFCUT_MODULE");
    // An empty KERFCUT_MODULE counts as unset.
    const std::string path = from_environment && *from_environment ? from_environment
                                                                    : DefaultModulePath();
    // The module must stay loaded while a cutter is in use, since the cutter's code lives in it.
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        error = "cannot load module '" + path + "'";
        return E_FAIL;
    }
    // FARPROC is a generic function pointer; the cast goes through void(*)(),
    // the type compilers accept for that.
    auto get_class_object = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    if (!get_class_object) {
        error = "'" + path + "' is not the component module (no DllGetClassObject)";
        return E_FAIL;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = get_class_object(CLSID_CKerfmark, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, IID_IKerfmark, reinterpret_cast<void**>(cutter));
        // The factory serves this one call; the cutter holds its own reference.
        factory->Release();
    }
    if (FAILED(hr)) error = "the module could not create a cutter object (" + HexCode(hr) + ")";
    return hr;
}

}  // namespace kerfcut
