// The component's interfaces: IKerfmark, which the cutter object offers,
// and IDeleteInterval, which a host implements to decide what survives.
#pragma once

#include "kerf_platform.h"

extern "C" {
extern const CLSID CLSID_CKerfmark;
extern const IID IID_IKerfmark;
extern const GUID LIBID_Kerfmarker;
extern const IID IID_IDeleteInterval;
}

// Dual automation interface; the slot order is binding (the engine itself
// calls Close and get_Duration through this table).
struct IKerfmark : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR FileIn) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDeleteIntervalInterface(IUnknown* newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(BSTR FileOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Progress(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Duration(double* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Format(BSTR* pVal) = 0;
};

// One interval record as GetIntervals returns them: 16 bytes. The component
// uses only the sum of the last record's two values, the end of the last
// kept interval in seconds.
struct IntervalRecord {
    double start;
    double length;
};
static_assert(sizeof(IntervalRecord) == 16, "interval records are 16 bytes");

// The host's decision object. Slots 3 to 13 are never called by the
// component; they hold IDispatch and seven reserved methods so that
// MapTime is slot 14 and GetIntervals slot 15. Hosts derive from
// CDeleteIntervalBase below, which answers all of those by default.
struct IDeleteInterval : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    // 0: keep at *new_time (seconds on the output timeline); 2: the
    // packet's stream is finished; anything else: delete the packet.
    virtual HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) = 0;
    // Fills *intervals with VT_ARRAY|VT_DECIMAL: a vector of IntervalRecord.
    virtual HRESULT STDMETHODCALLTYPE GetIntervals(VARIANT* intervals) = 0;
};

// A reference-counted base for hosts written in C++: QueryInterface,
// AddRef and Release, and E_NOTIMPL for every slot the component never
// calls. A host overrides MapTime and GetIntervals.
class CDeleteIntervalBase : public IDeleteInterval {
public:
    virtual ~CDeleteIntervalBase() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, IID_IDeleteInterval)) {
            *ppv = static_cast<IDeleteInterval*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo) *pctinfo = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIntervals(VARIANT*) override { return S_OK; }

private:
    LONG refs_ = 1;
};
