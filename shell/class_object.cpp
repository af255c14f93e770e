// The class object of CKerfmark and the two ways it builds instances:
// a plain cutter object, or one wrapped in an aggregate whose inner
// unknown is handed to the outer object.
#include <atomic>

#include "class_object.h"
#include "com_guard.h"
#include "cutter_com.h"
#include "module.h"

namespace kerf {
namespace {

// IClassFactory. The class table holds the first reference for the life of
// the module; every reference beyond it is a client's and keeps the module
// loaded, so the count passing 2 moves the module lock count.
class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(InstanceCreator creator) : creator_(creator) {}
    ~CClassFactory() {
        if (lock_ready_) DeleteCriticalSection(&lock_);
    }
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    bool Initialise() {
        lock_ready_ = InitializeCriticalSectionAndSpinCount(&lock_, 0) != FALSE;
        return lock_ready_;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        EnterCriticalSection(&lock_);
        const LONG count = InterlockedIncrement(&ref_count_);
        if (count == 2) ModuleLock();
        LeaveCriticalSection(&lock_);
        return ULONG(count);
    }

    ULONG STDMETHODCALLTYPE Release() override {
        EnterCriticalSection(&lock_);
        const LONG count = InterlockedDecrement(&ref_count_);
        if (count == 1) ModuleUnlock();
        LeaveCriticalSection(&lock_);
        if (count == 0) delete this;
        return ULONG(count);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return GuardedCall([&] { return creator_(pUnkOuter, riid, ppvObject); });
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }

private:
    volatile LONG ref_count_ = 0;
    CRITICAL_SECTION lock_;
    bool lock_ready_ = false;
    InstanceCreator creator_;
};

// A cutter object inside an aggregate. Its own IUnknown is the
// non-delegating unknown the outer object holds; the contained cutter's
// IUnknown slots forward to the outer object.
class CKerfmarkAggregate final : public IUnknown {
public:
    explicit CKerfmarkAggregate(IUnknown* outer) { cutter_.outer_unknown = outer; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return cutter_.InternalQueryInterface(riid, ppv);
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++inner_count_; }

    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --inner_count_;
        if (left == 0) delete this;
        return left;
    }

private:
    ULONG inner_count_ = 0;
    CKerfmark cutter_;
};

HRESULT CreatePlainCutter(REFIID riid, void** ppv) {
    CKerfmark* cutter = new (std::nothrow) CKerfmark;
    if (!cutter) return E_OUTOFMEMORY;
    const HRESULT hr = cutter->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete cutter;
    return hr;
}

HRESULT CreateAggregatedCutter(IUnknown* outer, REFIID riid, void** ppv) {
    CKerfmarkAggregate* aggregate = new (std::nothrow) CKerfmarkAggregate(outer);
    if (!aggregate) return E_OUTOFMEMORY;
    const HRESULT hr = aggregate->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete aggregate;
    return hr;
}

}  // namespace

HRESULT CreateClassFactory(InstanceCreator creator, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    CClassFactory* factory = new (std::nothrow) CClassFactory(creator);
    if (!factory) return E_OUTOFMEMORY;
    if (!factory->Initialise()) {
        delete factory;
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete factory;
    return hr;
}

HRESULT CreateCutterInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return outer ? CreateAggregatedCutter(outer, riid, ppv) : CreatePlainCutter(riid, ppv);
}

}  // namespace kerf
