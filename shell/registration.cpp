// Self-registration: the application identifier's script (resource
// "REGISTRY" 101), the class registration of CKerfmark and the type
// library.
#include "registration.h"

#include <cstring>

#include "com_guard.h"
#include "kerfmark_interfaces.h"
#include "module.h"
#include "registrar_script.h"

namespace kerf {
namespace {

constexpr WORD kAppIdScriptId = 101;

// The class registration, in the same script language as the application
// identifier's. The CLSID key and its Programmable subkey are rebuilt on
// every registration, so stale entries below them go.
constexpr char kClassRegistration[] =
    "HKCR\n"
    "{\n"
    "\t'Kerfmarker.Kerfmark.1' = s '%FriendlyName%'\n"
    "\t{\n"
    "\t\tCLSID = s '%CLSID%'\n"
    "\t}\n"
    "\t'Kerfmarker.Kerfmark' = s '%FriendlyName%'\n"
    "\t{\n"
    "\t\tCLSID = s '%CLSID%'\n"
    "\t\tCurVer = s 'Kerfmarker.Kerfmark.1'\n"
    "\t}\n"
    "\tNoRemove CLSID\n"
    "\t{\n"
    "\t\tForceRemove '%CLSID%' = s '%FriendlyName%'\n"
    "\t\t{\n"
    "\t\t\tProgID = s 'Kerfmarker.Kerfmark.1'\n"
    "\t\t\tVersionIndependentProgID = s 'Kerfmarker.Kerfmark'\n"
    "\t\t\tForceRemove Programmable\n"
    "\t\t\t'%MODULETYPE%' = s '%MODULE%'\n"
    "\t\t\t{\n"
    "\t\t\t\tval ThreadingModel = s 'apartment'\n"
    "\t\t\t}\n"
    "\t\t\tval AppID = s '%APPID%'\n"
    "\t\t\tTypeLib = s '%MODULEGUID%'\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// A GUID in registry form: upper-case hexadecimal in braces.
HRESULT RegistryForm(REFGUID guid, std::string& text) {
    LPOLESTR wide = nullptr;
    const HRESULT hr = StringFromCLSID(guid, &wide);
    if (FAILED(hr)) return hr;
    text.clear();
    for (const OLECHAR* c = wide; *c; ++c) text += char(*c);  // hex digits, braces, dashes
    CoTaskMemFree(wide);
    return S_OK;
}

HRESULT RunAppIdScript(bool do_register) {
    const HMODULE module = ModuleInstance();
    const HRSRC found =
        FindResourceW(module, MAKEINTRESOURCEW(kAppIdScriptId), KERF_WIDE("REGISTRY"));
    if (!found) return LastErrorResult();
    const HGLOBAL loaded = LoadResource(module, found);
    const void* text = loaded ? LockResource(loaded) : nullptr;
    if (!text) return LastErrorResult();
    std::string appid;
    const HRESULT hr = RegistryForm(LIBID_Kerfmarker, appid);
    if (FAILED(hr)) return hr;
    return RunRegistrarScript(static_cast<const char*>(text), SizeofResource(module, found),
                              do_register, {{"APPID", appid}});
}

HRESULT RunClassRegistration(const std::string& module_path, bool do_register) {
    std::string clsid, libid;
    HRESULT hr = RegistryForm(CLSID_CKerfmark, clsid);
    if (SUCCEEDED(hr)) hr = RegistryForm(LIBID_Kerfmarker, libid);
    if (FAILED(hr)) return hr;
    const Replacements replacements = {
        {"APPID", libid},
        {"MODULE", module_path},
        // The module is a library, never an executable.
        {"MODULETYPE", "InprocServer32"},
        {"MODULEGUID", libid},
        {"FriendlyName", "CKerfmark Object"},
        {"CLSID", clsid},
    };
    return RunRegistrarScript(kClassRegistration, std::strlen(kClassRegistration), do_register,
                              replacements);
}

// The module path with its extension replaced by ".tlb" (or ".tlb" added
// when the file name has none).
WideString TypeLibraryBeside(const WideString& module_path) {
    const size_t name_start = module_path.find_last_of(KERF_WIDE("\\/:")) + 1;  // npos + 1 == 0
    const size_t dot = module_path.rfind(KERF_WIDE('.'));
    const size_t stem_end =
        dot != WideString::npos && dot >= name_start ? dot : module_path.size();
    return module_path.substr(0, stem_end) + KERF_WIDE(".tlb");
}

// Loads the type library from the module, else from the .tlb beside it;
// `loaded_from` names the file that served.
HRESULT LoadOwnTypeLibrary(const WideString& module_path, ITypeLib** library,
                           WideString& loaded_from) {
    loaded_from = module_path;
    HRESULT hr = LoadTypeLib(module_path.c_str(), library);
    if (SUCCEEDED(hr)) return hr;
    loaded_from = TypeLibraryBeside(module_path);
    return LoadTypeLib(loaded_from.c_str(), library);
}

HRESULT RegisterOwnTypeLibrary(const WideString& module_path) {
    ITypeLib* library = nullptr;
    WideString path;
    HRESULT hr = LoadOwnTypeLibrary(module_path, &library, path);
    if (FAILED(hr)) return hr;
    // The help directory: the path cut after its last separator.
    WideString help_dir = path.substr(0, path.find_last_of(KERF_WIDE("\\/:")) + 1);
    // data(), not c_str(): some SDKs declare both strings without const.
    hr = RegisterTypeLib(library, path.data(), help_dir.data());
    library->Release();
    return hr;
}

HRESULT UnregisterOwnTypeLibrary(const WideString& module_path) {
    ITypeLib* library = nullptr;
    WideString path;
    HRESULT hr = LoadOwnTypeLibrary(module_path, &library, path);
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (SUCCEEDED(hr)) {
        hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum,
                               attributes->wMinorVerNum, attributes->lcid, attributes->syskind);
        library->ReleaseTLibAttr(attributes);
    }
    library->Release();
    return hr;
}

struct ModulePaths {
    std::string narrow;
    WideString wide;
};

HRESULT GetModulePaths(ModulePaths& paths) {
    const HRESULT hr = ModuleFilePath(paths.narrow);
    if (FAILED(hr)) return hr;
    return WideFromNarrow(paths.narrow, paths.wide) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT RegisterServer() {
    return GuardedCall([] {
        ModulePaths paths;
        HRESULT hr = GetModulePaths(paths);
        if (SUCCEEDED(hr)) hr = RunAppIdScript(true);
        if (SUCCEEDED(hr)) hr = RunClassRegistration(paths.narrow, true);
        if (SUCCEEDED(hr)) hr = RegisterOwnTypeLibrary(paths.wide);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT UnregisterServer() {
    return GuardedCall([] {
        ModulePaths paths;
        HRESULT hr = GetModulePaths(paths);
        if (SUCCEEDED(hr)) hr = RunClassRegistration(paths.narrow, false);
        if (SUCCEEDED(hr)) hr = UnregisterOwnTypeLibrary(paths.wide);
        if (SUCCEEDED(hr)) hr = RunAppIdScript(false);
        return FAILED(hr) ? hr : S_OK;
    });
}

}  // namespace kerf
