// Threads and critical sections over POSIX threads.
#include <cerrno>
#include <ctime>
#include <new>

#include "kerf_platform.h"

namespace {

// Each thread has its own copy, so a failure in one thread cannot overwrite the code another is
// about to read.
thread_local DWORD last_error = 0;

// The HANDLE given to callers is a pointer to this record, which the creator and the new thread
// share. The new thread writes exit_code, and joining it makes that write visible to the waiter.
struct ThreadHandle {
    pthread_t thread{};
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    DWORD exit_code = 0;
    bool joined = false;
};

// Adapts the pthread entry signature to the platform's. The DWORD result goes into the record
// because the pthread return value is unused.
void* ThreadMain(void* arg) {
    auto* handle = static_cast<ThreadHandle*>(arg);
    handle->exit_code = handle->start(handle->parameter);
    return nullptr;
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError() { return last_error; }
void WINAPI SetLastError(DWORD code) { last_error = code; }

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                           LPDWORD thread_id) {
    // Starting suspended is not supported, so it is refused rather than run at once.
    if (!start || (flags & CREATE_SUSPENDED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* handle = new (std::nothrow) ThreadHandle;
    if (!handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Both fields must be set before pthread_create, since the new thread may read them
    // immediately.
    handle->start = start;
    handle->parameter = parameter;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Zero keeps the library's default stack size.
    if (stack_size) pthread_attr_setstacksize(&attributes, stack_size);
    const int rc = pthread_create(&handle->thread, &attributes, ThreadMain, handle);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // No thread was started, so the record still belongs to this function.
        delete handle;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (thread_id) *thread_id = DWORD(reinterpret_cast<uintptr_t>(handle));
    return handle;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    auto* handle = static_cast<ThreadHandle*>(object);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // A POSIX thread may be joined only once, so later waits answer from the flag.
    if (handle->joined) return WAIT_OBJECT_0;
    int rc;
    if (milliseconds == INFINITE) {
        rc = pthread_join(handle->thread, nullptr);
    } else {
        timespec deadline;
        // The timed join takes an absolute time on the realtime clock, so the relative timeout is
        // added to the current time.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
        // Nanoseconds must stay below one second. Waiting 2500 ms from a clock at .7 s adds 2 s
        // and gives 1200000000 ns, which carries into one more second and 200000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_timedjoin_np(handle->thread, nullptr, &deadline);
        // The thread remains unjoined after a timeout, so the caller can wait again.
        if (rc == ETIMEDOUT) return WAIT_TIMEOUT;
    }
    if (rc != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // Set only after a successful join. GetExitCodeThread and CloseHandle both rely on it to know
    // that the thread has finished with the record.
    handle->joined = true;
    return WAIT_OBJECT_0;
}

BOOL WINAPI GetExitCodeThread(HANDLE object, LPDWORD exit_code) {
    auto* handle = static_cast<ThreadHandle*>(object);
    if (!handle || !exit_code) return FALSE;
    *exit_code = handle->joined ? handle->exit_code : 259 /* STILL_ACTIVE */;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
    auto* handle = static_cast<ThreadHandle*>(object);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A thread still running goes on by itself; only the handle goes away.
    // Its record is then owned by nobody, so it is left to the thread.
    if (!handle->joined) {
        // Detaching lets the library reclaim the thread's own resources when it ends. The record
        // is not deleted here because ThreadMain still has to write exit_code into it.
        pthread_detach(handle->thread);
        return TRUE;
    }
    // The joined thread can no longer touch the record, so deleting it cannot clash with
    // ThreadMain.
    delete handle;
    return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
    timespec delay{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    // nanosleep stores the remaining time back into delay, so a signal makes the sleep resume
    // instead of starting over.
    while (nanosleep(&delay, &delay) == -1 && errno == EINTR) {
    }
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    InitializeCriticalSectionAndSpinCount(section, 0);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Lets the owning thread enter again without deadlocking. It must then leave as many times as
    // it entered.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&section->mutex, &attributes);
    // The mutex keeps its settings after initialization, so the attributes can go at once.
    pthread_mutexattr_destroy(&attributes);
    return rc == 0 ? TRUE : FALSE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }

// The platform has no call that ends a condition variable, and glibc's
// needs no destroy, so none is made.
void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE variable) {
    // Default attributes make timed waits use the realtime clock, which SleepConditionVariableCS
    // relies on for its deadline.
    pthread_cond_init(&variable->cond, nullptr);
}

// The caller must hold the section, and only once, because the wait may undo just one level of a
// recursive lock. The section is held again on return, also after a timeout.
BOOL WINAPI SleepConditionVariableCS(PCONDITION_VARIABLE variable, PCRITICAL_SECTION section,
                                     DWORD milliseconds) {
    int rc = 0;
    if (milliseconds == INFINITE) {
        rc = pthread_cond_wait(&variable->cond, &section->mutex);
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += time_t(milliseconds / 1000);
        deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_cond_timedwait(&variable->cond, &section->mutex, &deadline);
    }
    // A wait can end without a wake call, so callers should test their condition again in a loop.
    if (rc == 0) return TRUE;
    SetLastError(rc == ETIMEDOUT ? ERROR_TIMEOUT : ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Wakes are not stored: with no thread waiting, the call has no effect. Changing the condition
// inside the section keeps a waiter from missing it.
void WINAPI WakeConditionVariable(PCONDITION_VARIABLE variable) { pthread_cond_signal(&variable->cond); }
void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE variable) {
    pthread_cond_broadcast(&variable->cond);
}

}  // extern "C"
