// A recursive lock on the platform's critical section, a guard that holds
// it for a scope, a condition variable waited on with it, and a thread.
#pragma once

#include <functional>

#include "kerf_kernel.h"

namespace kerf {

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&section_); }
    void Leave() { LeaveCriticalSection(&section_); }

private:
    friend class ConditionVariable;
    CRITICAL_SECTION section_;
};

class Held {
public:
    explicit Held(CriticalSection& lock) : lock_(lock) { lock_.Enter(); }
    ~Held() { lock_.Leave(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    CriticalSection& lock_;
};

// Waited on with its lock held exactly once (a condition variable gives up
// one level of a recursive lock).
class ConditionVariable {
public:
    ConditionVariable() { InitializeConditionVariable(&variable_); }
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;
    // Gives up `lock` until woken, then holds it again; wakes may be
    // spurious, so callers wait in a loop on their condition.
    void Wait(CriticalSection& lock) { SleepConditionVariableCS(&variable_, &lock.section_, INFINITE); }
    void WakeAll() { WakeAllConditionVariable(&variable_); }

private:
    CONDITION_VARIABLE variable_;
};

// One thread running a function, joined by Join (or on destruction).
class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread() { Join(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Starts `body` on a new thread; false when none could be made.
    bool Start(std::function<void()> body) {
        body_ = std::move(body);
        handle_ = CreateThread(nullptr, 0, Entry, this, 0, nullptr);
        return handle_ != nullptr;
    }
    bool Started() const { return handle_ != nullptr; }
    // Waits for the thread to end; nothing when none was started.
    void Join() {
        if (!handle_) return;
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    static DWORD WINAPI Entry(LPVOID self) {
        static_cast<WorkerThread*>(self)->body_();
        return 0;
    }
    std::function<void()> body_;
    HANDLE handle_ = nullptr;
};

}  // namespace kerf
