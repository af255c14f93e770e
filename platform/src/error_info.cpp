// Error information: the error object (IErrorInfo to read it,
// ICreateErrorInfo to fill it) and each thread's current one.
#include <atomic>
#include <new>

#include "kerf_platform.h"

namespace {

// Two interface tables share one set of fields: a creator fills them through ICreateErrorInfo,
// then queries for IErrorInfo to pass the object to SetErrorInfo. The object lives by its
// reference count, and the private destructor keeps outside code from deleting it directly.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    // ---- IUnknown (both tables) ----
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // IUnknown is answered with the IErrorInfo table whichever interface was asked, because
        // COM compares IUnknown pointers to tell whether two interfaces belong to one object.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo))
            *ppv = static_cast<IErrorInfo*>(this);
        else if (IsEqualIID(riid, IID_ICreateErrorInfo))
            *ppv = static_cast<ICreateErrorInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member must not be read once this object may
        // have been deleted, here or by another thread's Release.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // ---- IErrorInfo ----
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
        if (!pGUID) return E_INVALIDARG;
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return Copy(source_, out); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return Copy(description_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return Copy(help_file_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
        if (!out) return E_INVALIDARG;
        *out = help_context_;
        return S_OK;
    }

    // ---- ICreateErrorInfo ----
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
        guid_ = rguid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Keep(text, source_); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Keep(text, description_); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Keep(text, help_file_); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
        help_context_ = context;
        return S_OK;
    }

private:
    ~ErrorObject() {
        SysFreeString(source_);
        SysFreeString(description_);
        SysFreeString(help_file_);
    }
    // A text not set reads as null, as on the platform.
    static HRESULT Copy(BSTR text, BSTR* out) {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!text) return S_OK;
        *out = SysAllocStringLen(text, SysStringLen(text));
        // The caller owns the copy and frees it with SysFreeString; the stored text stays with
        // this object.
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT Keep(LPOLESTR text, BSTR& field) {
        // The copy is made before the old text is freed, so running out of memory leaves the field
        // as it was. A null text clears the field, while an empty string is stored as a non-null
        // BSTR of length 0.
        BSTR copy = text ? SysAllocString(text) : nullptr;
        if (text && !copy) return E_OUTOFMEMORY;
        SysFreeString(field);
        field = copy;
        return S_OK;
    }

    // Starts at 1 for the creator: CreateErrorInfo hands out the pointer without calling AddRef.
    std::atomic<ULONG> references_{1};
    GUID guid_ = GUID_NULL;
    BSTR source_ = nullptr;
    BSTR description_ = nullptr;
    BSTR help_file_ = nullptr;
    DWORD help_context_ = 0;
};

// The thread's error object; its reference is released when the thread ends.
struct ThreadErrorObject {
    IErrorInfo* object = nullptr;
    ~ThreadErrorObject() {
        if (object) object->Release();
    }
};
thread_local ThreadErrorObject current;

}  // namespace

extern "C" {

HRESULT WINAPI CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = nullptr;
    ErrorObject* object = new (std::nothrow) ErrorObject;
    if (!object) return E_OUTOFMEMORY;
    *pperrinfo = object;
    return S_OK;
}

HRESULT WINAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) return E_INVALIDARG;
    // The new reference is taken before the old one is dropped, so setting the object that is
    // already current cannot destroy it. A null perrinfo just clears the slot.
    if (perrinfo) perrinfo->AddRef();
    IErrorInfo* previous = current.object;
    current.object = perrinfo;
    if (previous) previous->Release();
    return S_OK;
}

HRESULT WINAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = nullptr;
    if (dwReserved != 0) return E_INVALIDARG;
    *pperrinfo = current.object;
    // The slot's reference passes to the caller, so no AddRef is needed. The thread then has no
    // error object, and a second call in a row returns S_FALSE.
    current.object = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}

}  // extern "C"
