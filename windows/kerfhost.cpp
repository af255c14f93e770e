// kerfhost.exe: a native Windows host for kerfmarker.dll. It reaches the
// registered component the way any Windows host does (the registry,
// CoCreateInstance, the module's exports, IKerfmark), implements
// IDeleteInterval, and cuts files from end to end. Prints one line per
// check and closes with "N passed, N failed"; the files it writes are
// judged by the caller with independent readers.
//
// Usage:
//   kerfhost.exe unregistered <module path>
//   kerfhost.exe registered [cut <input> <format> <duration> <output>]...
//                           [close-during-run <input> <output>]...
//                           [refused-names <input>]...
// `cut` removes [1 s, 2 s) from the input; <format> and <duration> are what
// ffprobe reports for it. `close-during-run` starts a cut and closes the
// object while the run is active. `refused-names` checks that the input
// under other spellings, and a named pipe, are refused as names. File names are Windows paths, any
// Unicode characters.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "kerf_com_ptr.h"
#include "kerfmark_interfaces.h"

namespace {

// Both counters are raised in Check alone. wmain prints them as the closing line and returns 1
// when `failed` is not zero. Nothing guards them, so Check belongs on the host's main thread and
// not in the callbacks of the interval objects.
int passed = 0;
int failed = 0;

// Records a result and goes on; it does not stop the caller. A check that later steps depend on
// therefore needs its own test of the pointer or HRESULT after it.
void Check(bool ok, const std::string& what, const std::string& detail = "") {
    (ok ? passed : failed)++;
    std::printf("%s - %s%s%s\n", ok ? "ok" : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    // Flushed line by line, so the log still ends with the last finished check if the next call
    // into the module crashes or hangs.
    std::fflush(stdout);
}

// The cast matches %lX, and the result is always ten characters, which fits the buffer:
// E_NOINTERFACE gives "0x80004002".
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Wide text as UTF-8, for the log.
std::string Utf8(const wchar_t* wide) {
    // Also covers a null BSTR, which callers pass when a getter has filled nothing in.
    if (!wide || !*wide) return "";
    // With length -1 the size includes the terminator: L"abc" needs 4 bytes, and the resize below
    // cuts the string back to 3. If the size cannot be found, the buffer is a single NUL and the
    // result is empty.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size_t(needed > 0 ? needed : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), needed, nullptr, nullptr);
    text.resize(std::strlen(text.c_str()));
    return text;
}

using kerf::Bstr;

// The module's exports, found in the loaded module.
struct ModuleExports {
    // Holds the reference LoadLibraryW took. In a registered run CheckUnloadAndReload gives it
    // back, and the two pointers below must not be called after that.
    HMODULE module = nullptr;
    HRESULT(STDAPICALLTYPE* get_class_object)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* can_unload_now)() = nullptr;
};

// The path InprocServer32 names, as registration wrote it.
std::wstring RegisteredModulePath() {
    // StringFromCLSID allocates the text and the caller frees it, so the key is built as a copy
    // before CoTaskMemFree. The key reads CLSID\{...}\InprocServer32 under HKEY_CLASSES_ROOT.
    LPOLESTR clsid_text = nullptr;
    if (FAILED(StringFromCLSID(CLSID_CKerfmark, &clsid_text))) return L"";
    const std::wstring key = L"CLSID\\" + std::wstring(clsid_text) + L"\\InprocServer32";
    CoTaskMemFree(clsid_text);
    wchar_t path[MAX_PATH] = {};
    // RegQueryValueW takes the size in bytes, not characters. It reads the key's default value,
    // where COM looks for the module path. A failure gives an empty path, which LoadExports turns
    // into a failed check.
    LONG size = sizeof path;
    if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), path, &size) != ERROR_SUCCESS) return L"";
    return path;
}

// ---- The host's decision objects ----

// Keeps [0, cut_start) and [cut_end, end): a packet inside the gap is
// deleted, a later one moves back by the gap's length.
class GapIntervals : public CDeleteIntervalBase {
public:
    // Times are in seconds. The gap is half open: with (1.0, 2.0, 10.0) a time of exactly 1.0 is
    // deleted and exactly 2.0 is kept.
    GapIntervals(double cut_start, double cut_end, double end)
        : cut_start_(cut_start), cut_end_(cut_end), end_(end) {}

    // S_OK keeps the packet at *new_time; S_FALSE deletes it and leaves *new_time unwritten. With
    // the gap [1, 2), 0.5 stays 0.5, 1.5 is deleted, 2.0 becomes 1.0 and 3.5 becomes 2.5, so the
    // kept times join without a hole.
    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        // Interlocked because the run's worker calls in here while the host's main thread owns the
        // object and later reads the count.
        InterlockedIncrement(&map_calls);
        if (time < cut_start_) {
            *new_time = time;
            return S_OK;
        }
        if (time < cut_end_) return S_FALSE;
        *new_time = time - (cut_end_ - cut_start_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetIntervals(VARIANT* intervals) override {
        InterlockedIncrement(&interval_calls);
        // The second value of a record is a length, not an end time. For the gap [1, 2) in a 10 s
        // input the records are {0, 1} and {2, 8}.
        const IntervalRecord records[2] = {{0.0, cut_start_}, {cut_end_, end_ - cut_end_}};
        // VT_DECIMAL serves as a container of 16-byte elements. The records are copied in as raw
        // bytes, so a reader must take each element as an IntervalRecord and not as a decimal
        // number.
        SAFEARRAY* array = SafeArrayCreateVector(VT_DECIMAL, 0, 2);
        if (!array) return E_OUTOFMEMORY;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) {
            SafeArrayDestroy(array);
            return E_FAIL;
        }
        std::memcpy(data, records, sizeof records);
        // The array is locked while its data is accessed, and a locked array cannot be destroyed,
        // so it is unlocked before it is handed over. After S_OK it belongs to the caller through
        // the VARIANT.
        SafeArrayUnaccessData(array);
        V_VT(intervals) = VT_ARRAY | VT_DECIMAL;
        V_ARRAY(intervals) = array;
        return S_OK;
    }

    volatile LONG map_calls = 0;
    volatile LONG interval_calls = 0;

private:
    double cut_start_, cut_end_, end_;
};

// Keeps everything, slowly: each decision takes a few milliseconds, so a
// run lasts long enough to be closed while it is active. Signals `started`
// at the first decision.
class SlowIntervals : public GapIntervals {
public:
    // Passing `end` three times makes the gap empty: times below `end` return unchanged and later
    // ones move back by 0. The event is manual-reset, so the host's wait succeeds even if the
    // first decision came before the wait began.
    explicit SlowIntervals(double end)
        : GapIntervals(end, end, end), started(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~SlowIntervals() override { CloseHandle(started); }

    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        SetEvent(started);
        // At 5 ms a decision, 1000 packets hold the run for at least 5 s, long enough for
        // CheckCloseDuringRun to look at it and close it.
        Sleep(5);
        return GapIntervals::MapTime(time, new_time);
    }

    // Closed by the destructor, so the host must keep its reference for as long as it waits on
    // this handle.
    HANDLE started;
};

// ---- An outer object for aggregation ----
class Outer : public IUnknown {
public:
    // Answers for IUnknown itself, which gives the aggregate its identity, and passes other
    // interfaces to the inner object. Before `inner` is set they get E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Reaching zero deletes nothing; the count exists so that CheckAggregation can compare it
    // before and after a call.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the stack

    ULONG refs = 1;
    // A borrowed pointer: Outer does not count it, and CheckAggregation releases the inner object
    // itself.
    IUnknown* inner = nullptr;
};

// Release returns the count that is left, so the pair yields the current count and changes
// nothing. For the inner unknown of an aggregate this is the object's own count, not the outer
// one.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// The caller owns the returned reference. After a failure the result is null and the failed check
// is already recorded, so callers just return.
IKerfmark* CreateCutter(const std::string& label) {
    IKerfmark* cutter = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_CKerfmark, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IKerfmark, reinterpret_cast<void**>(&cutter));
    Check(SUCCEEDED(hr) && cutter, label + "CoCreateInstance for IKerfmark", Hex(hr));
    return cutter;
}

// ---- Checks ----

void CheckRegistration() {
    CLSID clsid{};
    Check(SUCCEEDED(CLSIDFromProgID(L"Kerfmarker.Kerfmark", &clsid)) &&
              IsEqualCLSID(clsid, CLSID_CKerfmark),
          "version-independent ProgID names the class");
    // Cleared so that the CLSID found by the first lookup cannot make the second check pass.
    clsid = CLSID{};
    Check(SUCCEEDED(CLSIDFromProgID(L"Kerfmarker.Kerfmark.1", &clsid)) &&
              IsEqualCLSID(clsid, CLSID_CKerfmark),
          "versioned ProgID names the class");
}

// Loads the module before COM does, so that the first DllCanUnloadNow sees
// a module nobody uses yet.
bool LoadExports(const std::wstring& path, ModuleExports& exports) {
    // An empty path means the registry lookup failed. It skips LoadLibraryW and is reported as a
    // module that does not load.
    exports.module = path.empty() ? nullptr : LoadLibraryW(path.c_str());
    Check(exports.module != nullptr, "the module loads", Utf8(path.c_str()));
    if (!exports.module) return false;
    // GetProcAddress returns a generic function pointer; the step through void* converts it to the
    // real signature.
    exports.get_class_object = reinterpret_cast<decltype(exports.get_class_object)>(
        reinterpret_cast<void*>(GetProcAddress(exports.module, "DllGetClassObject")));
    exports.can_unload_now = reinterpret_cast<decltype(exports.can_unload_now)>(
        reinterpret_cast<void*>(GetProcAddress(exports.module, "DllCanUnloadNow")));
    // The registration functions and DllMain are looked up but not called. When one is missing the
    // result is false, yet the module stays loaded and the pointers found stay set, which is why
    // CheckRegistered tests can_unload_now again at its end.
    const bool all = exports.get_class_object && exports.can_unload_now &&
                     GetProcAddress(exports.module, "DllRegisterServer") &&
                     GetProcAddress(exports.module, "DllUnregisterServer") &&
                     GetProcAddress(exports.module, "DllMain");
    Check(all, "module exports the five entry points");
    return all;
}

// Walks the module through the things that may hold it, one at a time: a class object reference, a
// server lock, a live object. Each is taken before the previous one is let go, and S_OK is
// expected only at the two ends. It must run before other checks create objects, or the first
// answer would not be S_OK.
void CheckUnloadSequences(const ModuleExports& exports) {
    Check(exports.can_unload_now() == S_OK, "DllCanUnloadNow right after load is S_OK");

    // A value other than null shows that the module itself clears the output pointer when it
    // fails.
    void* none = reinterpret_cast<void*>(1);
    Check(exports.get_class_object(CLSID_CKerfmark, IID_IClassFactory, nullptr) == E_POINTER,
          "DllGetClassObject with null ppv is E_POINTER");
    // An interface id stands in the CLSID's place, as a GUID that is not the class.
    HRESULT hr = exports.get_class_object(IID_IKerfmark, IID_IClassFactory, &none);
    Check(hr == CLASS_E_CLASSNOTAVAILABLE && none == nullptr,
          "DllGetClassObject for another CLSID", Hex(hr));

    IClassFactory* first = nullptr;
    IClassFactory* second = nullptr;
    hr = exports.get_class_object(CLSID_CKerfmark, IID_IClassFactory,
                                  reinterpret_cast<void**>(&first));
    Check(SUCCEEDED(hr) && first, "DllGetClassObject hands out the class object", Hex(hr));
    if (!first) return;
    exports.get_class_object(CLSID_CKerfmark, IID_IClassFactory,
                             reinterpret_cast<void**>(&second));
    Check(second == first, "two DllGetClassObject calls give the same class object");
    if (second) second->Release();
    Check(exports.can_unload_now() == S_FALSE, "held class object: DllCanUnloadNow is S_FALSE");
    // Lock first, release second: from here the lock alone must keep the module in use.
    first->LockServer(TRUE);
    first->Release();
    Check(exports.can_unload_now() == S_FALSE, "LockServer(TRUE): DllCanUnloadNow is S_FALSE");

    // A class object is fetched again because LockServer needs one to be called on, and its
    // reference covers the moment between unlocking and creating the object.
    exports.get_class_object(CLSID_CKerfmark, IID_IClassFactory, reinterpret_cast<void**>(&first));
    first->LockServer(FALSE);
    IUnknown* object = nullptr;
    void* refused = reinterpret_cast<void*>(1);
    hr = first->CreateInstance(nullptr, IID_IProvideClassInfo2, &refused);
    Check(hr == E_NOINTERFACE && refused == nullptr,
          "CreateInstance for an interface outside the map is E_NOINTERFACE", Hex(hr));
    hr = first->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    // Released before the check, so that the created object is the only thing left to explain
    // S_FALSE.
    first->Release();
    Check(SUCCEEDED(hr) && exports.can_unload_now() == S_FALSE,
          "live object: DllCanUnloadNow is S_FALSE", Hex(hr));
    if (object) object->Release();
    Check(exports.can_unload_now() == S_OK, "everything released: DllCanUnloadNow is S_OK");
}

void CheckInterfaces(IKerfmark* cutter) {
    kerf::ComPtr<IDispatch> dispatch;
    cutter->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid());
    // IKerfmark is a dual interface derived from IDispatch, so both are expected at the same
    // address.
    Check(dispatch.get() == static_cast<IDispatch*>(cutter), "IDispatch is the IKerfmark pointer");
    void* ppv = reinterpret_cast<void*>(1);
    HRESULT hr = cutter->QueryInterface(IID_IProvideClassInfo2, &ppv);
    Check(hr == E_NOINTERFACE && !ppv, "QueryInterface outside the map is E_NOINTERFACE", Hex(hr));
    kerf::ComPtr<ISupportErrorInfo> support;
    hr = cutter->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid());
    Check(hr == S_OK && support && support->InterfaceSupportsErrorInfo(IID_IKerfmark) == S_OK,
          "ISupportErrorInfo answers for IKerfmark", Hex(hr));
    kerf::ComPtr<IUnknown> report;
    hr = cutter->QueryInterface(IID_IKerfmarkRunReport, report.ReceiveVoid());
    Check(hr == S_OK && report, "the run report is offered beside IKerfmark", Hex(hr));

    // Starts at a wrong value, so the check fails if the method returns S_OK without writing the
    // count.
    UINT count = 7;
    Check(cutter->GetTypeInfoCount(&count) == S_OK && count == 1, "GetTypeInfoCount is 1");
    ITypeInfo* info = nullptr;
    // Index 0 is the only valid one when the count is 1, which makes 1 the first bad index.
    Check(cutter->GetTypeInfo(1, 0, &info) == DISP_E_BADINDEX && !info,
          "GetTypeInfo(1) is DISP_E_BADINDEX");
    hr = cutter->GetTypeInfo(0, 0, &info);
    TYPEATTR* attr = nullptr;
    if (info) info->GetTypeAttr(&attr);
    Check(SUCCEEDED(hr) && attr && IsEqualIID(attr->guid, IID_IKerfmark),
          "GetTypeInfo(0) describes IKerfmark", Hex(hr));
    // The attributes belong to the type info and go back through ReleaseTypeAttr, before `info`
    // itself is released below.
    if (attr) {
        Check((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0, "IKerfmark is dual in the type library");
        info->ReleaseTypeAttr(attr);
    }
    if (info) {
        LPOLESTR name = const_cast<LPOLESTR>(L"Format");
        MEMBERID id = 0;
        Check(SUCCEEDED(info->GetIDsOfNames(&name, 1, &id)) && id == 13,
              "type library gives Format DISPID 13");
        info->Release();
    }
}

void CheckClassInfo(IKerfmark* cutter) {
    IProvideClassInfo* provider = nullptr;
    HRESULT hr = cutter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider));
    Check(SUCCEEDED(hr) && provider, "IProvideClassInfo is offered", Hex(hr));
    if (!provider) return;
    ITypeInfo* first = nullptr;
    ITypeInfo* second = nullptr;
    hr = provider->GetClassInfo(&first);
    // The second call is there to compare pointers. Each call hands out its own reference, so both
    // are released at the end even though they are the same object.
    provider->GetClassInfo(&second);
    Check(SUCCEEDED(hr) && first && first == second,
          "GetClassInfo after registration, one cached object", Hex(hr));
    TYPEATTR* attr = nullptr;
    if (first) first->GetTypeAttr(&attr);
    // The flags are compared for equality, so a coclass that is creatable but also carries another
    // flag, such as hidden, fails.
    Check(attr && attr->typekind == TKIND_COCLASS && IsEqualCLSID(attr->guid, CLSID_CKerfmark) &&
              attr->wTypeFlags == TYPEFLAG_FCANCREATE,
          "class info is the creatable coclass CKerfmark");
    if (attr) first->ReleaseTypeAttr(attr);
    BSTR name = nullptr;
    BSTR doc = nullptr;
    // MEMBERID_NIL asks for the documentation of the type itself and not of a member. Both strings
    // belong to the caller, and SysFreeString accepts null if the call was skipped.
    if (first) first->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
    Check(Utf8(name) == "CKerfmark" && Utf8(doc) == "Kerfmark Class",
          "coclass name and help string", Utf8(name) + " / " + Utf8(doc));
    SysFreeString(name);
    SysFreeString(doc);
    if (first) first->Release();
    if (second) second->Release();
    provider->Release();
}

// Tests COM's aggregation rules. The inner unknown keeps its own count, while interfaces obtained
// through it count on the outer object and report that object as their IUnknown. An aggregated
// object may be requested as IUnknown only, so the last step expects a refusal.
void CheckAggregation() {
    Outer outer;
    IUnknown* inner = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_CKerfmark, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&inner));
    Check(SUCCEEDED(hr) && inner, "aggregated creation with IID_IUnknown", Hex(hr));
    if (!inner) return;
    outer.inner = inner;
    // Counts are taken as a baseline instead of assuming 1, since creation may itself have changed
    // them.
    const ULONG outer_before = outer.refs;
    const ULONG inner_before = RefCount(inner);
    IKerfmark* cutter = nullptr;
    inner->QueryInterface(IID_IKerfmark, reinterpret_cast<void**>(&cutter));
    Check(cutter && outer.refs == outer_before + 1 && RefCount(inner) == inner_before,
          "QueryInterface on the inner unknown adds a reference to the outer object");
    if (cutter) {
        IUnknown* identity = nullptr;
        cutter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        Check(identity == &outer, "the aggregated object's IUnknown is the outer object");
        if (identity) identity->Release();
        // Goes back before the inner object does, because this pointer is part of the aggregate
        // that the inner Release destroys.
        cutter->Release();
        Check(outer.refs == outer_before, "releasing it goes to the outer object");
    }
    Check(inner->Release() == 0, "inner Release destroys the aggregate");

    void* refused = reinterpret_cast<void*>(1);
    hr = CoCreateInstance(CLSID_CKerfmark, &outer, CLSCTX_INPROC_SERVER, IID_IKerfmark, &refused);
    Check(hr == CLASS_E_NOAGGREGATION && !refused,
          "aggregated creation for IKerfmark is CLASS_E_NOAGGREGATION", Hex(hr));
}

// The object's identity and type information, on one plain object.
void CheckObject() {
    IKerfmark* cutter = CreateCutter("");
    if (!cutter) return;
    CheckInterfaces(cutter);
    CheckClassInfo(cutter);
    // Zero also shows that the two checks above gave back every reference they took.
    Check(cutter->Release() == 0, "last Release of the object");
}

// Waits for the run to end, checking that Progress only grows meanwhile.
void WaitForRun(IKerfmark* cutter, const std::string& label) {
    // Polls every 10 ms, up to 6000 times, so at least a minute before it gives up. Equal readings
    // are fine; a drop such as 40 then 35, a value over 100, or a negative one other than -1 marks
    // the run as not monotonic for good. A run that ends before the first poll passes too.
    LONG progress = 0;
    LONG highest = 0;
    bool monotonic = true;
    for (int waited = 0; waited < 60000; waited += 10) {
        cutter->get_Progress(&progress);
        if (progress == -1) break;
        if (progress < highest || progress > 100) monotonic = false;
        highest = progress;
        Sleep(10);
    }
    Check(progress == -1, label + "Progress reaches -1", std::to_string(progress));
    Check(monotonic, label + "Progress only grows within 0..100 before that");
}

// Opens the input and compares Duration and Format with what ffprobe said.
bool OpenInput(IKerfmark* cutter, const wchar_t* input, const std::string& expected_format,
               double expected_duration, const std::string& label) {
    const HRESULT hr = cutter->Open(Bstr(input).get());
    Check(hr == S_OK, label + "Open " + Utf8(input), Hex(hr));
    if (hr != S_OK) return false;
    double duration = 0;
    BSTR format = nullptr;
    cutter->get_Duration(&duration);
    cutter->get_Format(&format);
    // The tolerance allows for small differences between the two ways of measuring a duration. A
    // mismatch is recorded but does not stop the cut; only a failed Open makes this function
    // return false.
    Check(std::fabs(duration - expected_duration) < 0.2, label + "Duration matches ffprobe",
          std::to_string(duration) + " vs " + std::to_string(expected_duration));
    Check(Utf8(format) == expected_format, label + "Format is the input's format name",
          Utf8(format));
    SysFreeString(format);
    return true;
}

// The description of the error information a failed call left.
std::string ErrorDescription() { return kerf::ErrorDescription(CP_UTF8); }

// Cuts [1 s, 2 s) out of the input through IKerfmark, from Open to Close.
void CheckCut(const wchar_t* input, const std::string& format, double duration,
              const wchar_t* output) {
    // Labels the lines with the first of the format's names: "mov,mp4,m4a" gives "[mov] ", and a
    // name without a comma is used whole.
    std::string label = "[";
    label.append(format, 0, format.find(','));
    label += "] ";
    IKerfmark* cutter = CreateCutter(label);
    if (!cutter) return;
    if (OpenInput(cutter, input, format, duration, label)) {
        GapIntervals* intervals = new GapIntervals(1.0, 2.0, duration);
        HRESULT hr = cutter->SetDeleteIntervalInterface(intervals);
        Check(hr == S_OK, label + "SetDeleteIntervalInterface", Hex(hr));
        hr = cutter->Save(Bstr(output).get());
        Check(hr == S_OK, label + "Save " + Utf8(output) + " starts the run", Hex(hr));
        // The counters below are read only after this wait, since the worker raises them during
        // the run.
        WaitForRun(cutter, label);
        Check(intervals->interval_calls == 1 && intervals->map_calls > 0,
              label + "the worker asked the host's IDeleteInterval",
              std::to_string(intervals->interval_calls) + " GetIntervals, " +
                  std::to_string(intervals->map_calls) + " MapTime");
        // Drops the host's reference last, because the counters are read from this object and it
        // may be gone afterwards.
        intervals->Release();
    }
    Check(cutter->Close() == S_OK, label + "Close");
    Check(cutter->Release() == 0, label + "last Release of the cutter");
}

// Closes the object while its run is active: Close stops and joins the
// worker, which finishes the file it was writing; the object then opens
// again.
void CheckCloseDuringRun(const wchar_t* input, const wchar_t* output) {
    const std::string label = "[close during the run] ";
    IKerfmark* cutter = CreateCutter(label);
    if (!cutter) return;
    HRESULT hr = cutter->Open(Bstr(input).get());
    Check(hr == S_OK, label + "Open", Hex(hr));
    double duration = 0;
    // The real duration puts the empty gap of SlowIntervals at the end of the input, so the run
    // goes through the whole file without deleting from its middle.
    cutter->get_Duration(&duration);
    SlowIntervals* intervals = new SlowIntervals(duration);
    cutter->SetDeleteIntervalInterface(intervals);
    hr = cutter->Save(Bstr(output).get());
    Check(hr == S_OK, label + "Save starts the run", Hex(hr));
    // A signal shows that the worker is inside the run, which a successful Save alone does not.
    // After 30 s the wait gives up and the check below fails.
    const bool started = WaitForSingleObject(intervals->started, 30000) == WAIT_OBJECT_0;
    Sleep(50);
    // -2 is neither the idle value -1 nor a percentage, so a getter that writes nothing fails the
    // check.
    LONG progress = -2;
    cutter->get_Progress(&progress);
    Check(started && progress >= 0 && progress < 100, label + "the run is active",
          "Progress " + std::to_string(progress));
    hr = cutter->Close();
    cutter->get_Progress(&progress);
    Check(hr == S_OK && progress == -1, label + "Close stops the run, Progress is -1",
          Hex(hr) + ", Progress " + std::to_string(progress));
    // Comes after Close has ended the run, so the worker is no longer calling this object.
    intervals->Release();
    hr = cutter->Open(Bstr(input).get());
    Check(hr == S_OK, label + "the closed object opens again", Hex(hr));
    cutter->Close();
    Check(cutter->Release() == 0, label + "last Release of the cutter");
}

// The names the component refuses: the input itself as the output, however
// spelled (the file is the same: volume and file index), and a named pipe,
// on which FFmpeg would wait for data that never comes.
void CheckRefusedNames(const wchar_t* input) {
    const std::string label = "[refused names] ";
    IKerfmark* cutter = CreateCutter(label);
    if (!cutter) return;
    std::wstring upper = input;
    // Changes the text in place. Windows file names normally ignore case, so this still names the
    // input.
    CharUpperW(upper.data());
    std::wstring slashes = input;
    for (wchar_t& c : slashes)
        if (c == L'\\') c = L'/';
    for (const std::wstring& spelling :
         {std::wstring(input), upper, slashes, L"file:" + std::wstring(input), L"file:" + slashes}) {
        // Opens again on each round, so that every spelling is tried against an open input
        // whatever the previous refusal left behind.
        cutter->Open(Bstr(input).get());
        const HRESULT hr = cutter->Save(Bstr(spelling.c_str()).get());
        // Read straight after Save, since another COM call may replace the thread's error
        // information. The check compares the text as well as the code, so a failure for some
        // other reason does not count as this refusal.
        const std::string said = ErrorDescription();
        Check(hr == HRESULT(0x80000001L) && said.find("it is the input file") != std::string::npos,
              label + "Save over the input as " + Utf8(spelling.c_str()), Hex(hr) + " " + said);
    }
    const wchar_t* pipe = L"\\\\.\\pipe\\kerfhost-refused-names";
    // The server end really exists, so a refusal cannot be explained by a missing name. Nothing is
    // written to it: an Open that got through could wait for data.
    const HANDLE server = CreateNamedPipeW(pipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096,
                                           0, nullptr);
    Check(server != INVALID_HANDLE_VALUE, label + "a named pipe to offer");
    HRESULT hr = cutter->Open(Bstr(pipe).get());
    Check(hr == HRESULT(0x80000001L), label + "Open of a named pipe is refused", Hex(hr));
    // Save needs an open input, and the Open before this one was meant to fail.
    cutter->Open(Bstr(input).get());
    hr = cutter->Save(Bstr(pipe).get());
    Check(hr == HRESULT(0x80000001L), label + "Save to a named pipe is refused", Hex(hr));
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    cutter->Close();
    Check(cutter->Release() == 0, label + "last Release of the cutter");
}

// The module unloads once nothing holds it, and loads again, with its
// module-wide state built afresh, for the next object.
void CheckUnloadAndReload(const ModuleExports& exports, const std::wstring& path) {
    if (!exports.module) return;
    FreeLibrary(exports.module);
    // A delay of 0 asks COM to drop unused modules now and not after its usual waiting time. COM
    // asks DllCanUnloadNow first, so an object left over from an earlier check keeps the module
    // loaded and fails the next check.
    CoFreeUnusedLibrariesEx(0, 0);
    Check(GetModuleHandleW(path.c_str()) == nullptr,
          "the module unloads once the host and COM let it go");
    // No explicit load here: CoCreateInstance has to find the module through the registry and load
    // it again.
    IKerfmark* cutter = CreateCutter("after reload: ");
    if (!cutter) return;
    UINT count = 0;
    Check(cutter->GetTypeInfoCount(&count) == S_OK && count == 1,
          "after reload: the object serves its type information");
    cutter->Release();
}

// Before registration: the module serves its class through its exports
// and its type information from the embedded library, but the class
// information needs the registered library.
void CheckUnregistered(const wchar_t* module_path) {
    CLSID clsid{};
    Check(FAILED(CLSIDFromProgID(L"Kerfmarker.Kerfmark", &clsid)), "the ProgID is not registered");
    ModuleExports exports;
    if (!LoadExports(module_path, exports)) return;
    IClassFactory* factory = nullptr;
    IKerfmark* cutter = nullptr;
    // CoCreateInstance would need the registry entries, so the class object is taken straight from
    // the module's export.
    exports.get_class_object(CLSID_CKerfmark, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (factory) factory->CreateInstance(nullptr, IID_IKerfmark, reinterpret_cast<void**>(&cutter));
    Check(cutter != nullptr, "the class object creates a cutter object");
    if (factory) factory->Release();
    if (!cutter) return;
    ITypeInfo* info = nullptr;
    HRESULT hr = cutter->GetTypeInfo(0, 0, &info);
    Check(SUCCEEDED(hr) && info, "GetTypeInfo(0) works without registration", Hex(hr));
    if (info) info->Release();
    IProvideClassInfo* provider = nullptr;
    cutter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider));
    // Starts as a non-null marker, so the check passes only if GetClassInfo clears it. If the
    // interface is missing the marker stays and the check fails.
    info = reinterpret_cast<ITypeInfo*>(1);
    hr = provider ? provider->GetClassInfo(&info) : E_NOINTERFACE;
    Check(FAILED(hr) && !info, "GetClassInfo before registration fails, *ppTI null", Hex(hr));
    if (provider) provider->Release();
    // Evaluated left to right: the last reference goes first, and only then is the module asked
    // whether it can unload.
    Check(cutter->Release() == 0 && exports.can_unload_now() == S_OK,
          "released: DllCanUnloadNow is S_OK");
}

// After registration: the whole host's view, from the ProgID to the cuts.
// Returns false when the work list does not parse.
bool CheckRegistered(const std::vector<const wchar_t*>& work) {
    CheckRegistration();
    const std::wstring path = RegisteredModulePath();
    ModuleExports exports;
    // Runs before anything here creates an object, as CheckUnloadSequences needs a module that is
    // not in use.
    if (LoadExports(path, exports)) CheckUnloadSequences(exports);
    CheckAggregation();
    CheckObject();
    // Each branch moves `i` past its own word and arguments. For a lone `cut` with four arguments
    // the size is 5, so 0 + 4 < 5 holds and `i` becomes 5. With one argument missing, 4 < 4 fails
    // and the list is reported as unreadable.
    for (size_t i = 0; i < work.size();) {
        const std::wstring what = work[i];
        if (what == L"cut" && i + 4 < work.size()) {
            CheckCut(work[i + 1], Utf8(work[i + 2]), std::wcstod(work[i + 3], nullptr), work[i + 4]);
            i += 5;
        } else if (what == L"refused-names" && i + 1 < work.size()) {
            CheckRefusedNames(work[i + 1]);
            i += 2;
        } else if (what == L"close-during-run" && i + 2 < work.size()) {
            CheckCloseDuringRun(work[i + 1], work[i + 2]);
            i += 3;
        } else {
            std::fprintf(stderr, "kerfhost: cannot read the work list at '%s'\n",
                         Utf8(work[i]).c_str());
            // Items before the bad one have already run and printed their checks; the unload
            // checks below are skipped.
            return false;
        }
    }
    // Has to come before the reload check, which frees the module this pointer leads into.
    if (exports.can_unload_now)
        Check(exports.can_unload_now() == S_OK, "at the end DllCanUnloadNow is S_OK");
    CheckUnloadAndReload(exports, path);
    return true;
}

// Status 2 marks a wrong command line, apart from the 1 that wmain returns for failed checks.
int Usage() {
    std::fprintf(stderr,
                 "usage: kerfhost.exe unregistered <module path>\n"
                 "       kerfhost.exe registered [cut <input> <format> <duration> <output>]...\n"
                 "                               [close-during-run <input> <output>]...\n"
                 "                               [refused-names <input>]...\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return Usage();
    const std::wstring mode = argv[1];
    // `unregistered` takes exactly one path. `registered` may come without work items and then
    // checks only the component itself.
    if (mode != L"registered" && !(mode == L"unregistered" && argc == 3)) return Usage();
    // Comes before any COM call and puts this thread in a single-threaded apartment. The checks
    // release their objects before CoUninitialize.
    CoInitialize(nullptr);
    bool read = true;
    if (mode == L"unregistered")
        CheckUnregistered(argv[2]);
    else
        read = CheckRegistered(std::vector<const wchar_t*>(argv + 2, argv + argc));
    CoUninitialize();
    // An unreadable work list ends with the usage text and no totals line, even though some checks
    // have already been printed.
    if (!read) return Usage();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
