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

constexpr uintptr_t kDataFileTag = 1;

std::vector<std::unique_ptr<ModuleRecord>>& Table() {
    // A static object, not a leaked one: a copy of this layer inside a
    // shared object leaves nothing behind when that object is unloaded.
    static std::vector<std::unique_ptr<ModuleRecord>> table;
    return table;
}

HMODULE HandleOf(const ModuleRecord* record) {
    if (record->data_file)
        return reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(record) | kDataFileTag);
    return record->base;
}

std::string CanonicalPath(const char* path) {
    char resolved[PATH_MAX];
    return path && ::realpath(path, resolved) ? std::string(resolved) : std::string();
}

// ---- Objects in the process, by link map ----

const link_map* LinkMapOf(void* library) {
    link_map* map = nullptr;
    return library && ::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

const link_map* LinkMapAt(const void* address, Dl_info& info) {
    link_map* map = nullptr;
    if (!address || !::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
        return nullptr;
    return map;
}

const link_map* MainLinkMap() {
    static const link_map* main_map = LinkMapOf(::dlopen(nullptr, RTLD_NOW));
    return main_map;
}

// The main executable has an empty name in its link map.
std::string PathOfLinkMap(const link_map* map) {
    if (!map) return {};
    if (map == MainLinkMap() || !map->l_name || !*map->l_name) return CanonicalPath("/proc/self/exe");
    return CanonicalPath(map->l_name);
}

// The load address of an object: the start of its lowest mapping.
void* BaseOfLinkMap(const link_map* map) {
    Dl_info info;
    return map && LinkMapAt(map->l_ld, info) ? info.dli_fbase : nullptr;
}

// ---- The table ----

void RemoveRecord(ModuleRecord* record);

// Whether the object a record was made for is still what lives at its
// address: a module loaded by other means may have been unloaded since,
// and another one mapped at the same place.
bool StillMapped(const ModuleRecord& record) {
    Dl_info info;
    const link_map* map = LinkMapAt(record.base, info);
    return map && info.dli_fbase == record.base && PathOfLinkMap(map) == record.path;
}

ModuleRecord* FindLoaded(void* base) {
    for (auto& entry : Table()) {
        ModuleRecord* record = entry.get();
        if (record->data_file || record->base != base) continue;
        if (record->permanent && !record->library && !StillMapped(*record)) {
            RemoveRecord(record);
            return nullptr;
        }
        return record;
    }
    return nullptr;
}

ModuleRecord* AddRecord(std::string path, void* base, bool data_file, bool permanent) {
    auto record = std::make_unique<ModuleRecord>();
    record->path = std::move(path);
    record->base = base;
    record->data_file = data_file;
    record->permanent = permanent;
    Table().push_back(std::move(record));
    return Table().back().get();
}

// The entry for an object loaded by other means (linked in, or loaded by
// another copy of this layer): it stays, and its DllMain is not ours to call.
ModuleRecord* PermanentRecord(const link_map* map) {
    void* base = BaseOfLinkMap(map);
    if (!base) return nullptr;
    if (ModuleRecord* record = FindLoaded(base)) return record;
    const std::string path = PathOfLinkMap(map);
    if (path.empty()) return nullptr;
    ModuleRecord* record = AddRecord(path, base, false, true);
    record->attached = true;
    return record;
}

void RemoveRecord(ModuleRecord* record) {
    auto& table = Table();
    table.erase(std::remove_if(table.begin(), table.end(),
                               [&](const auto& entry) { return entry.get() == record; }),
                table.end());
}

// ---- Loading and unloading ----

bool DefinedIn(void* symbol, const link_map* map) {
    Dl_info info;
    return symbol && map && LinkMapAt(symbol, info) == map;
}

DllMainFunction EntryPoint(void* library) {
    void* symbol = ::dlsym(library, "DllMain");
    return DefinedIn(symbol, LinkMapOf(library)) ? reinterpret_cast<DllMainFunction>(symbol) : nullptr;
}

bool NotifyAttach(ModuleRecord* record) {
    DllMainFunction entry = EntryPoint(record->library);
    return !entry || entry(HandleOf(record), DLL_PROCESS_ATTACH, nullptr);
}

// Serialises loading and unloading code (dlopen with DllMain's attach,
// DllMain's detach with dlclose). A module detaches under this lock alone,
// not the table's: its destructors may take a lock of its own that it also
// holds while calling into this layer (a static-data lock around
// LoadRegTypeLib, which opens the module as a data file), and the table's
// lock must not come first on one path and second on the other.
std::recursive_mutex& LoaderMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Call with LoaderMutex held.
void Unload(ModuleRecord* record) {
    if (record->attached && record->library && !record->permanent) {
        if (DllMainFunction entry = EntryPoint(record->library))
            entry(HandleOf(record), DLL_PROCESS_DETACH, nullptr);
    }
    if (record->library) ::dlclose(record->library);
    std::lock_guard lock(TableMutex());
    record->library = nullptr;
    if (!record->permanent) RemoveRecord(record);
}

HMODULE LoadDataFile(const char* name) {
    const std::string path = CanonicalPath(name);
    if (path.empty() || ::access(path.c_str(), R_OK) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(TableMutex());
    ModuleRecord* record = AddRecord(path, nullptr, true, false);
    ++record->references;
    return HandleOf(record);
}

DWORD LoadFailure(const char* name) {
    struct stat info;
    return std::strchr(name, '/') && ::stat(name, &info) == 0 ? ERROR_BAD_EXE_FORMAT
                                                               : ERROR_MOD_NOT_FOUND;
}

HMODULE LoadCode(const char* name, bool call_entry) {
    std::lock_guard loader(LoaderMutex());
    std::lock_guard lock(TableMutex());
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        SetLastError(LoadFailure(name));
        return nullptr;
    }
    const link_map* map = LinkMapOf(library);
    void* base = BaseOfLinkMap(map);
    ModuleRecord* record = FindLoaded(base);
    if (record && record->library) {
        ::dlclose(library);  // the record holds the object already
    } else if (record) {
        record->library = library;  // loaded by other means and initialised there
    } else {
        record = AddRecord(PathOfLinkMap(map), base, false, false);
        record->library = library;
        if (call_entry && !NotifyAttach(record)) {
            Unload(record);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
        record->attached = call_entry;
    }
    ++record->references;
    return HandleOf(record);
}

constexpr DWORD kDataFileFlags =
    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;

// Runs `use` on the record of a loaded module (not a data file), or fails.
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

// A dlopen handle for symbol lookup in the record's object, and whether
// the caller must close it.
void* LookupHandle(ModuleRecord* record, bool& close_after) {
    close_after = false;
    if (record->library) return record->library;
    if (FindLoaded(BaseOfLinkMap(MainLinkMap())) == record) return ::dlopen(nullptr, RTLD_NOW);
    close_after = true;
    return ::dlopen(record->path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

FARPROC LookUp(ModuleRecord* record, LPCSTR name) {
    if (!name || IS_INTRESOURCE(name)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    bool close_after = false;
    void* library = LookupHandle(record, close_after);
    void* symbol = library ? ::dlsym(library, name) : nullptr;
    const bool own = DefinedIn(symbol, LinkMapOf(library));
    if (close_after && library) ::dlclose(library);
    if (!own) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

}  // namespace

namespace kerf::platform::modules {

std::recursive_mutex& TableMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

ModuleRecord* RecordOf(HMODULE module) {
    if (!module) return PermanentRecord(MainLinkMap());
    const auto value = reinterpret_cast<uintptr_t>(module);
    if (value & kDataFileTag) {
        for (auto& record : Table())
            if (record->data_file && HandleOf(record.get()) == module) return record.get();
        return nullptr;
    }
    if (ModuleRecord* record = FindLoaded(module)) return record;
    // A load address that some other part of the process handed out.
    Dl_info info;
    const link_map* map = LinkMapAt(module, info);
    return map && info.dli_fbase == module ? PermanentRecord(map) : nullptr;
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
    // Data files run no code: they take the table's lock alone.
    std::unique_lock loader(LoaderMutex(), std::defer_lock);
    if (!(reinterpret_cast<uintptr_t>(hLibModule) & kDataFileTag)) loader.lock();
    std::unique_lock lock(TableMutex());
    ModuleRecord* record = hLibModule ? kerf::platform::modules::RecordOf(hLibModule) : nullptr;
    if (!record) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (record->references == 0) return TRUE;  // a module loaded by other means
    if (--record->references > 0) return TRUE;
    if (record->data_file) {
        RemoveRecord(record);
    } else {
        lock.unlock();
        Unload(record);
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    return WithModule(
        hModule, [&](ModuleRecord* record) { return LookUp(record, lpProcName); }, FARPROC(nullptr));
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    std::lock_guard lock(TableMutex());
    if (!lpModuleName) return HandleOf(kerf::platform::modules::RecordOf(nullptr));
    const std::string wanted = CanonicalPath(lpModuleName);
    for (auto& record : Table()) {
        if (record->data_file) continue;
        if (record->path == wanted || FileNameOf(record->path) == lpModuleName)
            return HandleOf(record.get());
    }
    if (void* library = ::dlopen(lpModuleName, RTLD_LAZY | RTLD_NOLOAD)) {
        ModuleRecord* record = PermanentRecord(LinkMapOf(library));
        ::dlclose(library);
        if (record) return HandleOf(record);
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
    return LinkMapAt(address, info) ? reinterpret_cast<HMODULE>(info.dli_fbase) : nullptr;
}

}  // extern "C"
