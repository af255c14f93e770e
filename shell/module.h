// Module-wide state of the in-process server: the lock count that decides
// whether the module may unload, the static-data lock, the termination
// list, and the module's own handle and path.
//
// The state is built by a static initializer, before DllMain sees
// DLL_PROCESS_ATTACH, and taken down by its destructor when the module is
// unloaded, after DllMain has seen DLL_PROCESS_DETACH.
#pragma once

#include <string>

#include "kerf_platform.h"

namespace kerf {

// The lock count: live cutter objects, outstanding LockServer(TRUE) calls
// and clients holding the class object. Changed only by interlocked
// increment and decrement.
void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// True when a module-wide lock could not be initialised at load.
bool ModuleInitFailed();

// The module's own handle: the module that holds this code, looked up on
// first use.
HMODULE ModuleInstance();

// The module's file path as GetModuleFileNameA returns it into a buffer of
// MAX_PATH characters. Fails with the system error of the call, or with
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when the path needs
// MAX_PATH characters or more.
HRESULT ModuleFilePath(std::string& path);
// The same path as UTF-16, converted in the ANSI code page of the thread.
HRESULT ModuleFilePathWide(WideString& path);

// The lock that guards static data (the class type-information cache and
// the termination list). It is recursive: its owner may take it again.
class StaticDataLock {
public:
    StaticDataLock();
    ~StaticDataLock();
    StaticDataLock(const StaticDataLock&) = delete;
    StaticDataLock& operator=(const StaticDataLock&) = delete;
};

// Adds a callback that runs when the module terminates, before the class
// object is released. Returns false when memory runs out.
typedef void (*TerminationCallback)(void* argument);
bool AddTerminationCallback(TerminationCallback callback, void* argument);

// The calling thread's last error as an HRESULT; E_FAIL when none is set,
// so that a failed call never reads as success.
HRESULT LastErrorResult();

// Converts a narrow string in the thread's ANSI code page to UTF-16.
bool WideFromNarrow(const std::string& narrow, WideString& wide);

}  // namespace kerf
