// CKerfmark: the component's COM object around the engine's Cutter. The COM
// identity (reference count, aggregation), IDispatch, the class and error
// information, the run report, the lock that keeps the host's operations
// one at a time, and the host's IDeleteInterval behind the engine's decider.
#pragma once

#include <memory>
#include <string>

#include "critical_section.h"
#include "cutter.h"
#include "delete_interval_decider.h"
#include "kerfmark_interfaces.h"

namespace kerf {

// The single failure code of the cutting operations.
constexpr HRESULT kCutterFailure = HRESULT(0x80000001);

// Narrow <-> wide conversion of the names exchanged with the media library,
// in KERF_CP_MEDIA: the ANSI code page of the calling thread, or UTF-8 on
// Windows, where the media library reads file names as UTF-8.
// Return false when memory runs out.
bool NarrowFromBstr(BSTR wide, std::string& narrow);
BSTR BstrFromNarrow(const char* narrow);

class CKerfmark : public IKerfmark,
                  public IProvideClassInfo,
                  public ISupportErrorInfo,
                  public IKerfmarkRunReport {
public:
    CKerfmark();
    CKerfmark(const CKerfmark&) = delete;
    CKerfmark& operator=(const CKerfmark&) = delete;
    virtual ~CKerfmark();

    // ---- IUnknown, IDispatch, IProvideClassInfo ----
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
    // ISupportErrorInfo: IKerfmark (and so its IDispatch side) sets error
    // information when it fails.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;
    // IKerfmarkRunReport: what the last run noticed without failing.
    HRESULT STDMETHODCALLTYPE GetWarnings(BSTR* warnings) override;

    // ---- IKerfmark, over the engine's operations ----
    HRESULT STDMETHODCALLTYPE Open(BSTR FileIn) override;
    HRESULT STDMETHODCALLTYPE SetDeleteIntervalInterface(IUnknown* newVal) override;
    HRESULT STDMETHODCALLTYPE Save(BSTR FileOut) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_Progress(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Duration(double* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Format(BSTR* pVal) override;

    // The host's decision object, holding a reference; none while the host
    // set none. The engine asks it through `host_decider`.
    IDeleteInterval* interval_provider = nullptr;

    // ---- COM identity ----
    // Plain objects count their own references (plain increments: the class
    // lives in single-threaded apartments); an aggregated one forwards its
    // IUnknown slots to outer_unknown, which it holds without a reference.
    ULONG ref_count = 0;
    IUnknown* outer_unknown = nullptr;
    // The interface map walk without delegation: IKerfmark, IDispatch,
    // IProvideClassInfo, ISupportErrorInfo, IKerfmarkRunReport, and
    // IUnknown as the first row. The AddRef goes
    // through the pointer found, so to the outer object when aggregated.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

private:
    // The host's operations (Open, SetDeleteIntervalInterface, Save, Close)
    // run one at a time, whichever threads call them: a Close from another
    // thread waits for a Save in progress. The worker never takes it.
    CriticalSection operation_lock;
    // interval_provider as the engine's decider.
    std::unique_ptr<DeleteIntervalDecider> host_decider;
    HRESULT Fail(const std::string& sentence);
    // Forgets the host's decision object (no run may be in progress).
    void ReleaseProvider();

public:
    // The engine that does the work. Declared last, so that it is destroyed
    // first: its worker, which asks host_decider, has ended before the
    // decider goes.
    Cutter engine;
};

// Makes `sentence` the calling thread's error information, with the
// object's ProgID as its source; ClearErrorInfo leaves it with none.
void SetErrorSentence(const std::string& sentence);
void ClearErrorInfo();

}  // namespace kerf
