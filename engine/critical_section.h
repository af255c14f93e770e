// A recursive lock on the platform's critical section, and a guard that
// holds it for a scope.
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
