// The module-wide state, built when the module loads and taken down when it
// unloads, in the order: the module's own record, the class table with the
// class-object lock, then the lock count, the static-data lock and the
// termination list.
#include <new>
#include <utility>
#include <vector>

#include "class_object.h"
#include "kerfmark_interfaces.h"
#include "module.h"

namespace kerf {
namespace {

// A critical section that remembers whether it could be initialised.
struct Lock {
    // Initialised only when `ready` is true, and the destructor checks that flag so that a section
    // that was never set up is not deleted.
    CRITICAL_SECTION section;
    bool ready;
    Lock() : ready(InitializeCriticalSectionAndSpinCount(&section, 0) != FALSE) {}
    ~Lock() {
        if (ready) DeleteCriticalSection(&section);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

class LockHolder {
public:
    explicit LockHolder(Lock& lock) : lock_(lock) { EnterCriticalSection(&lock_.section); }
    ~LockHolder() { LeaveCriticalSection(&lock_.section); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    Lock& lock_;
};

struct ModuleRecord {
    HINSTANCE instance = nullptr;
    Lock lock;  // guards `instance`
};

struct ClassTable {
    Lock class_object_lock;
    // The table's only class. The null last field means that no class object exists yet;
    // GetClassObject fills it on first demand.
    ClassEntry entry = {&CLSID_CKerfmark, CreateClassFactory, CreateCutterInstance, nullptr};
};

struct ModuleObject {
    volatile LONG lock_count = 0;
    Lock static_data_lock;
    const GUID* libid = &LIBID_Kerfmarker;
    std::vector<std::pair<TerminationCallback, void*>> termination_list;
};

class ModuleState {
public:
    ModuleRecord record;
    ClassTable classes;
    ModuleObject module;

    // One failed lock is enough to report failure, which makes DllMain refuse the load.
    bool InitFailed() const {
        return !record.lock.ready || !classes.class_object_lock.ready ||
               !module.static_data_lock.ready;
    }

    // The body runs while all members still exist, so callbacks can still use the locks and the
    // class object. The class object's cached reference is dropped last.
    ~ModuleState() {
        RunTerminationList();
        if (IUnknown* class_object = classes.entry.class_object.exchange(nullptr))
            class_object->Release();
    }

private:
    void RunTerminationList() {
        if (!module.static_data_lock.ready) return;
        std::vector<std::pair<TerminationCallback, void*>> callbacks;
        {
            LockHolder hold(module.static_data_lock);
            // The list is moved out under the lock and run after the lock is released, so no
            // callback runs while this thread holds it. A callback added during the run lands in
            // the emptied member list and is not called by this pass.
            callbacks.swap(module.termination_list);
        }
        // Last added runs first: callbacks added as A, B, C run as C, B, A.
        for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) it->first(it->second);
    }
};

ModuleState state;

}  // namespace

void ModuleLock() { InterlockedIncrement(&state.module.lock_count); }
void ModuleUnlock() { InterlockedDecrement(&state.module.lock_count); }
// Exchanging 0 for 0 leaves the count as it is and returns it, which makes this an interlocked
// read.
LONG ModuleLockCount() { return InterlockedCompareExchange(&state.module.lock_count, 0, 0); }

bool ModuleInitFailed() { return state.InitFailed(); }

HMODULE ModuleInstance() {
    // Without a usable lock the handle is looked up again on each call and not cached, so the
    // answer is the same.
    if (!state.record.lock.ready)
        return kerf_ModuleOfAddress(reinterpret_cast<const void*>(&ModuleInstance));
    LockHolder hold(state.record.lock);
    if (!state.record.instance)
        state.record.instance =
            kerf_ModuleOfAddress(reinterpret_cast<const void*>(&ModuleInstance));
    return state.record.instance;
}

HRESULT ModuleFilePath(std::string& path) {
    path.clear();
    char buffer[MAX_PATH] = {};
    // Clears any stale error, so that a zero length with no error set becomes E_FAIL and not some
    // earlier call's code.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameA(ModuleInstance(), buffer, MAX_PATH);
    // A truncated path is reported as a length equal to the buffer size. With MAX_PATH at 260, the
    // longest path accepted is 259 characters plus its terminator.
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    if (length == 0) return LastErrorResult();
    path.assign(buffer, length);
    return S_OK;
}

HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

bool WideFromNarrow(const std::string& narrow, WideString& wide) {
    wide.clear();
    // MultiByteToWideChar rejects a zero length, so empty text is answered here as a success.
    if (narrow.empty()) return true;
    const int length = int(narrow.size());
    // The first call only measures and the second converts. The length is passed explicitly, so no
    // terminator is counted in `needed` or stored as a character of `wide`.
    const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, narrow.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    wide.resize(size_t(needed));
    return MultiByteToWideChar(CP_THREAD_ACP, 0, narrow.data(), length, wide.data(), needed) ==
           needed;
}

HRESULT ModuleFilePathWide(WideString& path) {
    path.clear();
    std::string narrow;
    const HRESULT hr = ModuleFilePath(narrow);
    if (FAILED(hr)) return hr;
    return WideFromNarrow(narrow, path) ? S_OK : E_OUTOFMEMORY;
}

StaticDataLock::StaticDataLock() { EnterCriticalSection(&state.module.static_data_lock.section); }
StaticDataLock::~StaticDataLock() {
    LeaveCriticalSection(&state.module.static_data_lock.section);
}

bool AddTerminationCallback(TerminationCallback callback, void* argument) {
    StaticDataLock hold;
    try {
        // If growing the list throws, the list keeps its earlier entries and the caller gets false
        // instead of an exception.
        state.module.termination_list.emplace_back(callback, argument);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ClassEntry& entry = state.classes.entry;
    if (!IsEqualCLSID(rclsid, *entry.clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    // Once the object exists, this load answers without taking the lock.
    IUnknown* class_object = entry.class_object.load();
    if (!class_object) {
        LockHolder hold(state.classes.class_object_lock);
        // Looks again under the lock, because another thread may have created the object since the
        // first load; without this, two could be created and one leaked.
        class_object = entry.class_object.load();
        if (!class_object) {
            const HRESULT hr = entry.create_class_object(
                entry.create_instance, IID_IUnknown, reinterpret_cast<void**>(&class_object));
            // Nothing is stored on failure, so the next request tries the creation again.
            if (FAILED(hr)) return hr;
            entry.class_object.store(class_object);
        }
    }
    // The caller gets its own reference through QueryInterface. The one from creation stays with
    // the table until ~ModuleState releases it.
    return class_object->QueryInterface(riid, ppv);
}

}  // namespace kerf
