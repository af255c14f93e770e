// IKerfmark's operations: each converts its arguments, runs the engine's
// operation under the operation lock and maps its result to the HRESULT and
// the error information of the interface. Also the object's creation and
// destruction, and the narrow/wide conversions of names.
#include <cstring>

#include "cutter_com.h"
#include "module.h"

namespace kerf {

CKerfmark::CKerfmark() { ModuleLock(); }

// The host closes before it releases its last reference. Should it not, a
// worker still running would outlive the object it works on, so the object
// stops it and gives back what it holds, as Close would.
CKerfmark::~CKerfmark() {
    if (engine.WorkerStarted() || interval_provider || engine.Holds()) Close();
    ModuleUnlock();
}

void SetErrorSentence(const std::string& sentence) {
    ICreateErrorInfo* created = nullptr;
    if (FAILED(CreateErrorInfo(&created)) || !created) return;
    BSTR description = BstrFromNarrow(sentence.c_str());
    created->SetGUID(IID_IKerfmark);
    created->SetSource(const_cast<LPOLESTR>(KERF_WIDE("Kerfmarker.Kerfmark")));
    if (description) created->SetDescription(description);
    SysFreeString(description);
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(created->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        SetErrorInfo(0, info);
        info->Release();
    }
    created->Release();
}

void ClearErrorInfo() { SetErrorInfo(0, nullptr); }

HRESULT CKerfmark::Fail(const std::string& sentence) {
    SetErrorSentence(sentence);
    return kCutterFailure;
}

bool NarrowFromBstr(BSTR wide, std::string& narrow) {
    narrow.clear();
    const int length = int(SysStringLen(wide));
    if (length == 0) return true;
    const int needed =
        WideCharToMultiByte(KERF_CP_MEDIA, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    narrow.resize(size_t(needed));
    return WideCharToMultiByte(KERF_CP_MEDIA, 0, wide, length, narrow.data(), needed, nullptr,
                               nullptr) == needed;
}

BSTR BstrFromNarrow(const char* narrow) {
    const int length = narrow ? int(std::strlen(narrow)) : 0;
    if (length == 0) return SysAllocStringLen(nullptr, 0);
    const int needed = MultiByteToWideChar(KERF_CP_MEDIA, 0, narrow, length, nullptr, 0);
    if (needed <= 0) return nullptr;
    BSTR wide = SysAllocStringLen(nullptr, UINT(needed));
    if (wide) MultiByteToWideChar(KERF_CP_MEDIA, 0, narrow, length, wide, needed);
    return wide;
}

namespace {

// "cannot open the input 'a.ts': " + reason, the name left out when empty.
std::string FailureSentence(const char* what, const std::string& name, const CutError& error) {
    if (name.empty()) return std::string(what) + ": " + error.Reason();
    return std::string(what) + " '" + name + "': " + error.Reason();
}

}  // namespace

HRESULT STDMETHODCALLTYPE CKerfmark::Open(BSTR FileIn) {
    Held operation(operation_lock);
    static_cast<IKerfmark*>(this)->Close();
    std::string file_name;
    bool name_read = false;
    try {
        name_read = NarrowFromBstr(FileIn, file_name);
    } catch (...) {  // std::bad_alloc; nothing may leave an interface operation
        name_read = false;
    }
    const CutError error = engine.OpenCut(file_name, name_read);
    if (error.Failed()) return Fail(FailureSentence("cannot open the input", file_name, error));
    ClearErrorInfo();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKerfmark::Save(BSTR FileOut) {
    Held operation(operation_lock);
    // Only a Prepared object saves. While a worker exists (running, or ended
    // and not yet closed) the contexts are the worker's: a second Save would
    // start a second worker on them.
    if (!engine.ReadyToSave()) return S_FALSE;
    std::string name;
    bool name_read = false;
    try {
        name_read = NarrowFromBstr(FileOut, name);
    } catch (...) {
        name_read = false;
    }
    const CutError error = engine.StartCut(name, name_read);
    if (error.Failed()) return Fail(FailureSentence("cannot write the output", name, error));
    ClearErrorInfo();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKerfmark::Close() {
    Held operation(operation_lock);
    const bool ended_a_run = engine.StopWorker();
    ReleaseProvider();
    const std::string failure = engine.FinishClose(ended_a_run);
    if (!failure.empty()) return Fail(failure);
    ClearErrorInfo();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKerfmark::SetDeleteIntervalInterface(IUnknown* newVal) {
    Held operation(operation_lock);
    // The worker calls the provider for every packet until its run ends.
    if (engine.RunInProgress())
        return Fail("the decision object cannot be replaced while a run is in progress; Close it first");
    ClearErrorInfo();
    ReleaseProvider();
    void* provider = nullptr;
    if (newVal && SUCCEEDED(newVal->QueryInterface(IID_IDeleteInterval, &provider))) {
        interval_provider = static_cast<IDeleteInterval*>(provider);
        host_decider = std::make_unique<DeleteIntervalDecider>(interval_provider);
        engine.SetDecider(host_decider.get());
    }
    return S_OK;
}

void CKerfmark::ReleaseProvider() {
    engine.SetDecider(nullptr);
    host_decider.reset();
    if (interval_provider) {
        interval_provider->Release();
        interval_provider = nullptr;
    }
}

// The three property getters share one policy: they always return S_OK, and
// a null out-pointer gets nothing written through it (the value is simply
// not delivered), so no getter can fail or fault on a host's slip.

// Percent of the run done, 0..100; -1 once the run has ended.
HRESULT STDMETHODCALLTYPE CKerfmark::get_Progress(LONG* pVal) {
    if (!pVal) return S_OK;
    *pVal = LONG(engine.Progress());
    return S_OK;
}

// The input's duration in seconds; an unknown duration (AV_NOPTS_VALUE) is
// converted like any other value.
HRESULT STDMETHODCALLTYPE CKerfmark::get_Duration(double* pVal) {
    if (!pVal) return S_OK;
    *pVal = engine.Duration();
    return S_OK;
}

// The input format's name, e.g. "mpeg"; an empty string without an input.
HRESULT STDMETHODCALLTYPE CKerfmark::get_Format(BSTR* pVal) {
    if (!pVal) return S_OK;
    *pVal = nullptr;
    *pVal = BstrFromNarrow(engine.FormatName().c_str());
    return S_OK;
}

}  // namespace kerf
