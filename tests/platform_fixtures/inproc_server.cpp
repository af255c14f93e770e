// A minimal in-process server for the platform layer's tests: one class
// whose objects answer IUnknown only, a class factory, the standard
// exports, and a few test-only exports that report what happened inside.
#include <cstdlib>

#include "kerf_platform.h"

namespace {

// {6A1F52C4-93B0-4D7E-A2C1-5E0B9D3F7A11}
const CLSID kTestClass = {0x6A1F52C4, 0x93B0, 0x4D7E, {0xA2, 0xC1, 0x5E, 0x0B, 0x9D, 0x3F, 0x7A, 0x11}};

LONG live_objects = 0;
LONG server_locks = 0;
HINSTANCE attached_instance = nullptr;
LONG attach_calls = 0;

class Thing final : public IUnknown {
public:
    Thing() { InterlockedIncrement(&live_objects); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown) return E_NOINTERFACE;
        AddRef();
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            InterlockedDecrement(&live_objects);
            delete this;
        }
        return ULONG(left);
    }

private:
    LONG references_ = 0;
};

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        AddRef();
        *ppv = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&server_locks)); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(InterlockedDecrement(&server_locks)); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Thing* thing = new Thing;
        thing->AddRef();
        const HRESULT hr = thing->QueryInterface(riid, ppv);
        thing->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            InterlockedIncrement(&server_locks);
        else
            InterlockedDecrement(&server_locks);
        return S_OK;
    }
};

Factory factory;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (std::getenv("KERF_TEST_SERVER_REFUSE_ATTACH")) return FALSE;
        attached_instance = instance;
        ++attach_calls;
    }
    return TRUE;
}

__attribute__((visibility("default"))) HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                        LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != kTestClass) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, ppv);
}

__attribute__((visibility("default"))) HRESULT WINAPI DllCanUnloadNow() {
    return live_objects == 0 && server_locks == 0 ? S_OK : S_FALSE;
}

// Test-only: what the server saw.
__attribute__((visibility("default"))) LONG TestServer_LiveObjects() { return live_objects; }
__attribute__((visibility("default"))) HINSTANCE TestServer_AttachedInstance() { return attached_instance; }
__attribute__((visibility("default"))) LONG TestServer_AttachCalls() { return attach_calls; }
// The server's own path, as its own copy of the layer finds it from an
// address inside the server.
__attribute__((visibility("default"))) DWORD TestServer_OwnPath(LPSTR buffer, DWORD size) {
    return GetModuleFileNameA(kerf_ModuleOfAddress(reinterpret_cast<const void*>(&TestServer_OwnPath)),
                              buffer, size);
}

// The path behind the handle DllMain received (from the loading copy of
// the layer), as this module's own copy reads it.
__attribute__((visibility("default"))) DWORD TestServer_PathOfInstance(LPSTR buffer, DWORD size) {
    return GetModuleFileNameA(attached_instance, buffer, size);
}

}  // extern "C"
