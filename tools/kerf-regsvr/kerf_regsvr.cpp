// kerf-regsvr: registers or unregisters an in-process server module in the
// runtime's registry by calling its DllRegisterServer or
// DllUnregisterServer export, so that CoCreateInstance finds it by CLSID
// or ProgID.
//
//     kerf-regsvr [/u] [/s] MODULE
//
// Exit status: 0 done, 1 usage, 3 the module could not be loaded, 4 it has
// no such export, 5 the export failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kerf_platform.h"

namespace {

enum ExitStatus { kDone = 0, kUsage = 1, kNotLoaded = 3, kNoExport = 4, kFailed = 5 };

struct Options {
    bool unregister = false;
    bool silent = false;
    const char* module = nullptr;
};

bool IsOption(const char* argument, char letter) {
    return (argument[0] == '/' || argument[0] == '-') && argument[1] != '\0' &&
           (argument[1] | 0x20) == letter && argument[2] == '\0';
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], 'u'))
            options.unregister = true;
        else if (IsOption(argv[i], 's'))
            options.silent = true;
        else if (!options.module && argv[i][0] != '\0')
            options.module = argv[i];
        else
            return false;
    }
    return options.module != nullptr;
}

// The module registers the path it was loaded from: load an existing file
// by its full path, so that the registration holds wherever it is used.
std::string FullPath(const char* module) {
    std::unique_ptr<char, void (*)(void*)> full(realpath(module, nullptr), std::free);
    return full ? std::string(full.get()) : std::string(module);
}

typedef HRESULT(STDMETHODCALLTYPE* ServerFunction)();

int CallServerFunction(const Options& options) {
    const char* entry = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const std::string path = FullPath(options.module);
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        std::fprintf(stderr, "kerf-regsvr: cannot load '%s' (error %u)\n", path.c_str(),
                     unsigned(GetLastError()));
        return kNotLoaded;
    }
    // Through void (*)(), the type that stands for any function.
    auto function = reinterpret_cast<ServerFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, entry)));
    int status = kDone;
    if (!function) {
        std::fprintf(stderr, "kerf-regsvr: '%s' has no %s export\n", path.c_str(), entry);
        status = kNoExport;
    } else if (const HRESULT hr = function(); FAILED(hr)) {
        std::fprintf(stderr, "kerf-regsvr: %s in '%s' failed: 0x%08X\n", entry, path.c_str(),
                     unsigned(hr));
        status = kFailed;
    } else if (!options.silent) {
        std::printf("%s in '%s' succeeded.\n", entry, path.c_str());
    }
    // The module stays loaded until the process ends: unloading it would
    // unload the media libraries it depends on too, and with them the
    // roots of allocations those keep for the process's life, which leak
    // checkers would then report.
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs("usage: kerf-regsvr [/u] [/s] MODULE\n"
                   "  registers MODULE (/u: unregisters it) in the registry file\n"
                   "  ($KERF_REGISTRY_FILE, else $XDG_CONFIG_HOME/kerfmarker/registry,\n"
                   "  else ~/.config/kerfmarker/registry); /s prints nothing on success\n",
                   stderr);
        return kUsage;
    }
    const HRESULT initialized = CoInitialize(nullptr);
    const int status = CallServerFunction(options);
    if (SUCCEEDED(initialized)) CoUninitialize();
    return status;
}
