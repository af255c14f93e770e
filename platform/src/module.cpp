// Modules: dlopen'ed shared objects, data-file handles and the main
// executable, with reference counts and DllMain notifications.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "layer_strings.h"
#include "module_records.h"

using kerf::platform::AnsiFromWide;
using kerf::platform::modules::ModuleRecord;
using kerf::platform::modules::TableMutex;

namespace {

typedef BOOL(WINAPI* DllMainFunction)(HINSTANCE, DWORD, LPVOID);

std::vector<std::unique_ptr<ModuleRecord>>& Table() {
    static auto* table = new std::vector<std::unique_ptr<ModuleRecord>>;
    return *table;
}

HMODULE HandleOf(ModuleRecord* record) { return reinterpret_cast<HMODULE>(record); }

std::string CanonicalPath(const char* path) {
    char resolved[PATH_MAX];
    return path && ::realpath(path, resolved) ? std::string(resolved) : std::string();
}

std::string MainProgramPath() { return CanonicalPath("/proc/self/exe"); }

ModuleRecord* FindLoaded(const std::string& path) {
    for (auto& record : Table())
        if (!record->data_file && record->path == path) return record.get();
    return nullptr;
}

ModuleRecord* AddRecord(std::string path, bool data_file, bool permanent) {
    auto record = std::make_unique<ModuleRecord>();
    record->path = std::move(path);
    record->data_file = data_file;
    record->permanent = permanent;
    Table().push_back(std::move(record));
    return Table().back().get();
}

// The table entry for a module that is in the process, added when missing.
ModuleRecord* PermanentRecord(const std::string& path) {
    if (ModuleRecord* record = FindLoaded(path)) return record;
    ModuleRecord* record = AddRecord(path, false, true);
    record->attached = true;  // loaded by other means; its DllMain is not ours to call
    return record;
}

void RemoveRecord(ModuleRecord* record) {
    auto& table = Table();
    table.erase(std::remove_if(table.begin(), table.end(),
                               [&](const auto& entry) { return entry.get() == record; }),
                table.end());
}

// The path of the object a dlopen handle or an address belongs to.
std::string PathOfLinkMap(const link_map* map) {
    if (!map || !map->l_name || !*map->l_name) return MainProgramPath();
    return CanonicalPath(map->l_name);
}

const link_map* LinkMapOf(void* library) {
    link_map* map = nullptr;
    return library && ::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

DllMainFunction EntryPoint(void* library) {
    void* symbol = ::dlsym(library, "DllMain");
    Dl_info info;
    link_map* owner = nullptr;
    if (!symbol || !::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) ||
        owner != LinkMapOf(library))
        return nullptr;
    return reinterpret_cast<DllMainFunction>(symbol);
}

bool NotifyAttach(ModuleRecord* record) {
    record->attached = true;
    DllMainFunction entry = EntryPoint(record->library);
    return !entry || entry(HandleOf(record), DLL_PROCESS_ATTACH, nullptr);
}

void Unload(ModuleRecord* record) {
    if (record->attached && record->library) {
        if (DllMainFunction entry = EntryPoint(record->library))
            entry(HandleOf(record), DLL_PROCESS_DETACH, nullptr);
    }
    if (record->library) ::dlclose(record->library);
    record->library = nullptr;
    record->attached = false;
    if (record->permanent) {
        record->attached = true;
        return;
    }
    RemoveRecord(record);
}

HMODULE LoadDataFile(const char* name) {
    const std::string path = CanonicalPath(name);
    if (path.empty() || ::access(path.c_str(), R_OK) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(TableMutex());
    ModuleRecord* record = FindLoaded(path);
    if (!record || !record->library) record = AddRecord(path, true, false);
    ++record->references;
    return HandleOf(record);
}

DWORD LoadFailure(const char* name) {
    struct stat info;
    return std::strchr(name, '/') && ::stat(name, &info) == 0 ? ERROR_BAD_EXE_FORMAT
                                                               : ERROR_MOD_NOT_FOUND;
}

HMODULE LoadCode(const char* name, bool call_entry) {
    std::lock_guard lock(TableMutex());
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        SetLastError(LoadFailure(name));
        return nullptr;
    }
    const std::string path = PathOfLinkMap(LinkMapOf(library));
    ModuleRecord* record = FindLoaded(path);
    if (record && record->library) {
        ::dlclose(library);  // the record already holds the object
    } else {
        if (!record) record = AddRecord(path, false, false);
        record->library = library;
        record->attached = false;
        if (call_entry && !NotifyAttach(record)) {
            record->attached = false;
            Unload(record);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
        record->attached = true;
    }
    ++record->references;
    return HandleOf(record);
}

constexpr DWORD kDataFileFlags =
    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;

ModuleRecord* MainRecord() { return PermanentRecord(MainProgramPath()); }

// Runs `use` on the loaded-module record behind the handle, or fails.
template <class Use>
auto WithModule(HMODULE module, Use use, decltype(use(nullptr)) failure) {
    std::lock_guard lock(TableMutex());
    ModuleRecord* record = kerf::platform::modules::RecordOf(module);
    if (!record || record->data_file) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return failure;
    }
    return use(record);
}

template <class Char>
DWORD CopyPath(const std::basic_string<Char>& path, Char* out, DWORD size) {
    if (!out || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::copy(path.begin(), path.begin() + (size - 1), out);
        out[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(path.begin(), path.end(), out);
    out[path.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(path.size());
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A handle a symbol lookup can use for the record, and whether to close it.
void* LookupHandle(ModuleRecord* record, bool& close_after) {
    close_after = false;
    if (record->library) return record->library;
    if (record->path == MainProgramPath()) return ::dlopen(nullptr, RTLD_NOW);
    close_after = true;
    return ::dlopen(record->path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

namespace kerf::platform::modules {

std::recursive_mutex& TableMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

ModuleRecord* RecordOf(HMODULE module) {
    if (!module) return MainRecord();
    for (auto& record : Table())
        if (HandleOf(record.get()) == module) return record.get();
    return nullptr;
}

}  // namespace kerf::platform::modules

extern "C" {

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE, DWORD dwFlags) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwFlags & kDataFileFlags) return LoadDataFile(lpLibFileName);
    return LoadCode(lpLibFileName, !(dwFlags & DONT_RESOLVE_DLL_REFERENCES));
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (!lpLibFileName) return LoadLibraryExA(nullptr, hFile, dwFlags);
    return LoadLibraryExA(AnsiFromWide(lpLibFileName).c_str(), hFile, dwFlags);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) { return LoadLibraryExA(lpLibFileName, nullptr, 0); }

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    std::lock_guard lock(TableMutex());
    ModuleRecord* record = hLibModule ? kerf::platform::modules::RecordOf(hLibModule) : nullptr;
    if (!record) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (record->references == 0) return TRUE;  // a module we never loaded
    if (--record->references == 0) {
        if (record->data_file)
            RemoveRecord(record);
        else
            Unload(record);
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    return WithModule(
        hModule,
        [&](ModuleRecord* record) -> FARPROC {
            if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
                SetLastError(ERROR_PROC_NOT_FOUND);
                return nullptr;
            }
            bool close_after = false;
            void* library = LookupHandle(record, close_after);
            void* symbol = library ? ::dlsym(library, lpProcName) : nullptr;
            Dl_info info;
            link_map* owner = nullptr;
            const bool own = symbol &&
                             ::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) &&
                             owner == LinkMapOf(library);
            if (close_after && library) ::dlclose(library);
            if (!own) {
                SetLastError(ERROR_PROC_NOT_FOUND);
                return nullptr;
            }
            return reinterpret_cast<FARPROC>(symbol);
        },
        FARPROC(nullptr));
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    std::lock_guard lock(TableMutex());
    if (!lpModuleName) return HandleOf(MainRecord());
    const std::string wanted = CanonicalPath(lpModuleName);
    for (auto& record : Table()) {
        if (record->data_file || !(record->library || record->permanent)) continue;
        if (record->path == wanted || FileNameOf(record->path) == lpModuleName)
            return HandleOf(record.get());
    }
    if (void* library = ::dlopen(lpModuleName, RTLD_LAZY | RTLD_NOLOAD)) {
        const std::string path = PathOfLinkMap(LinkMapOf(library));
        ::dlclose(library);
        return HandleOf(PermanentRecord(path));
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    if (!lpModuleName) return GetModuleHandleA(nullptr);
    return GetModuleHandleA(AnsiFromWide(lpModuleName).c_str());
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    return WithModule(
        hModule, [&](ModuleRecord* record) { return CopyPath(record->path, lpFilename, nSize); },
        DWORD(0));
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    return WithModule(
        hModule,
        [&](ModuleRecord* record) {
            const std::u16string path =
                kerf::platform::WideFromAnsi(record->path.data(), record->path.size());
            return CopyPath(path, lpFilename, nSize);
        },
        DWORD(0));
}

HMODULE kerf_ModuleOfAddress(const void* address) {
    Dl_info info;
    link_map* map = nullptr;
    if (!address ||
        !::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return nullptr;
    const std::string path = PathOfLinkMap(map);
    if (path.empty()) return nullptr;
    std::lock_guard lock(TableMutex());
    return HandleOf(PermanentRecord(path));
}

}  // extern "C"
