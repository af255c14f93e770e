// A test host for the Winelib build: reaches the registered component the
// way any Windows host does (the registry, CoCreateInstance, the module's
// exports, IKerfmark), cuts a fixture from end to end and judges the output
// with ffprobe. Prints one line per check and closes with
// "N passed, N failed".
//
// Usage: kerf_wine_host.exe <input> <output> [<input> <output>...]
//        kerf_wine_host.exe --unregistered <module path>
// Input and output are Linux paths: the component hands file names to
// FFmpeg as they are. The second form checks the module before it is
// registered, loading it from its Windows path.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "kerfmark_interfaces.h"

namespace {

// Every check in the program adds to one of these two counters. They supply the closing line, and
// a single failure makes the exit code 1.
int passed = 0;
int failed = 0;

// The conditional picks the counter itself, not a copy of its value, so the increment lands on the
// right one. A failed check only records the failure; a caller that cannot go on has to return by
// itself.
void Check(bool ok, const char* what, const std::string& detail = "") {
    (ok ? passed : failed)++;
    std::printf("%s - %s%s%s\n", ok ? "ok" : "FAIL", what, detail.empty() ? "" : ": ",
                detail.c_str());
    // The component runs inside this process, so a crash there would take buffered output with it.
    // Flushing after each line keeps the results up to that point.
    std::fflush(stdout);
}

// Ten characters and the terminator fit the 16 bytes. E_NOINTERFACE comes out as 0x80004002.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

// Makes wide text comparable with plain literals. Null gives an empty string, so a BSTR that was
// never filled in can be passed directly, and each unit from 0x80 up becomes a question mark.
std::string Narrow(const WCHAR* wide) {
    std::string narrow;
    for (; wide && *wide; ++wide) narrow += *wide < 0x80 ? char(*wide) : '?';
    return narrow;
}

// A command-line argument (ANSI code page, as a Windows host has it) as a
// BSTR; the component converts it back in the same code page.
BSTR BstrFromAnsi(const std::string& text) {
    // The first call only measures. The length is passed explicitly, so the count leaves out a
    // terminator; SysAllocStringLen adds its own. The caller frees the result with SysFreeString.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    BSTR wide = SysAllocStringLen(nullptr, UINT(length));
    if (wide) MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide, length);
    return wide;
}

// Within single quotes the shell treats everything literally except the quote itself. Each one
// therefore closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a Linux command (Winelib programs keep the C library's popen) and
// returns its standard output.
std::string Run(const std::string& command, int* status) {
    // The caller gets the raw pclose status, of which only zero or non-zero is used here, or -1 if
    // the pipe could not be opened. Standard error is not captured unless the command redirects
    // it.
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return output;
    }
    // A line longer than the buffer arrives in several pieces, and appending them restores it, so
    // 512 is no limit on line length.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    *status = pclose(pipe);
    return output;
}

// The module's exports, found in the loaded module.
struct ModuleExports {
    HMODULE module = nullptr;
    // Both pointers stay null until LoadExports has found the module, so a caller that goes on
    // after a failed load must test them before use.
    HRESULT(WINAPI* get_class_object)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(WINAPI* can_unload_now)() = nullptr;
};

// The path InprocServer32 names, as registration wrote it.
std::string RegisteredModulePath() {
    LPOLESTR clsid_text = nullptr;
    if (FAILED(StringFromCLSID(CLSID_CKerfmark, &clsid_text))) return "";
    const std::string key = "CLSID\\" + Narrow(clsid_text) + "\\InprocServer32";
    // StringFromCLSID allocates the text with the COM task allocator. It can go now because the
    // key already holds a narrow copy.
    CoTaskMemFree(clsid_text);
    char path[MAX_PATH] = {};
    LONG size = sizeof path;
    // RegQueryValueA reads the key's default value, which is where COM keeps the module path. Any
    // failure gives an empty string, which LoadExports reports as a failed load.
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), path, &size) != ERROR_SUCCESS) return "";
    return path;
}

// ---- The host's decision object ----
// Keeps [0, cut_start) and [cut_end, end): a packet inside the gap is
// deleted, a later one moves back by the gap's length.
class GapIntervals : public CDeleteIntervalBase {
public:
    GapIntervals(double cut_start, double cut_end, double end)
        : cut_start_(cut_start), cut_end_(cut_end), end_(end) {}

    // With a gap of 1.0 to 2.0, time 0.5 stays 0.5, 1.0 and 1.9 return S_FALSE, 2.0 becomes 1.0
    // and 2.5 becomes 1.5. The start belongs to the gap and the end does not. On S_FALSE new_time
    // is left untouched.
    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        // The calls come from the component's run while the host thread is polling, so the
        // counters are raised atomically.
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
        // Each record is a start and a length, not a start and an end. A gap of 1.0 to 2.0 in a 10
        // s file gives {0.0, 1.0} and {2.0, 8.0}, the parts to keep.
        const IntervalRecord records[2] = {{0.0, cut_start_}, {cut_end_, end_ - cut_end_}};
        // VT_DECIMAL serves as a 16-byte slot here: two elements give 32 bytes, and the records
        // are copied in as raw bytes. The elements do not hold real DECIMAL numbers and must not
        // be read as such.
        SAFEARRAY* array = SafeArrayCreateVector(VT_DECIMAL, 0, 2);
        if (!array) return E_OUTOFMEMORY;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) {
            // Until the array is put in the VARIANT this method still owns it, so a failure has to
            // destroy it here.
            SafeArrayDestroy(array);
            return E_FAIL;
        }
        std::memcpy(data, records, sizeof records);
        SafeArrayUnaccessData(array);
        // From here the array belongs to the caller, who frees it by clearing the VARIANT. Type
        // and pointer must be set together, since clearing goes by the type.
        V_VT(intervals) = VT_ARRAY | VT_DECIMAL;
        V_ARRAY(intervals) = array;
        return S_OK;
    }

    // Public so that CheckCut can read them directly once the run is over.
    volatile LONG map_calls = 0;
    volatile LONG interval_calls = 0;

private:
    double cut_start_, cut_end_, end_;
};

// ---- An outer object for aggregation ----
class Outer : public IUnknown {
public:
    // Plays the controlling object of an aggregate. It answers IUnknown with itself, which gives
    // the whole aggregate one identity, and passes every other interface to the inner unknown.
    // Before inner is set, that is E_NOINTERFACE.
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
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the stack

    // Starts at 1 for the stack variable itself, so balanced AddRef and Release calls bring it
    // back to 1. CheckAggregation reads it directly to see where references go.
    ULONG refs = 1;
    IUnknown* inner = nullptr;
};

// COM has no call for reading a count, so this adds a reference and takes the number Release
// returns: an object at 2 goes to 3 and back, giving 2. It suits tests only, while no other thread
// holds the object.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// ---- Checks ----

void CheckRegistration() {
    CLSID clsid{};
    Check(SUCCEEDED(CLSIDFromProgID(u"Kerfmarker.Kerfmark", &clsid)) &&
              IsEqualCLSID(clsid, CLSID_CKerfmark),
          "version-independent ProgID names the class");
    // Cleared so that the value from the first lookup cannot make the second check pass.
    clsid = CLSID{};
    Check(SUCCEEDED(CLSIDFromProgID(u"Kerfmarker.Kerfmark.1", &clsid)) &&
              IsEqualCLSID(clsid, CLSID_CKerfmark),
          "versioned ProgID names the class");
}

// Loads the module before COM does, so that the first DllCanUnloadNow sees
// a module nobody uses yet.
bool LoadExports(const std::string& path, ModuleExports& exports) {
    // An empty path means the registry gave none; it becomes a failed check without a call to
    // LoadLibraryA. The reference taken here is given back by CheckPinned in the registered run.
    exports.module = path.empty() ? nullptr : LoadLibraryA(path.c_str());
    Check(exports.module != nullptr, "the module loads", path);
    if (!exports.module) return false;
    exports.get_class_object = reinterpret_cast<decltype(exports.get_class_object)>(
        reinterpret_cast<void*>(GetProcAddress(exports.module, "DllGetClassObject")));
    exports.can_unload_now = reinterpret_cast<decltype(exports.can_unload_now)>(
        reinterpret_cast<void*>(GetProcAddress(exports.module, "DllCanUnloadNow")));
    // Only two of the five addresses are kept because only those are called. The others just have
    // to exist: registration tools look up the two register functions by name.
    const bool all = exports.get_class_object && exports.can_unload_now &&
                     GetProcAddress(exports.module, "DllRegisterServer") &&
                     GetProcAddress(exports.module, "DllUnregisterServer") &&
                     GetProcAddress(exports.module, "DllMain");
    Check(all, "module exports the five entry points");
    return all;
}

void CheckUnloadSequences(const ModuleExports& exports) {
    // This has to come before anything else uses the module, as a single live object or lock would
    // turn the answer into S_FALSE.
    Check(exports.can_unload_now() == S_OK, "DllCanUnloadNow right after load is S_OK");

    // A non-null start value shows that the callee itself cleared the pointer on failure. With
    // nullptr here the check would pass even if it were never written.
    void* none = reinterpret_cast<void*>(1);
    Check(exports.get_class_object(CLSID_CKerfmark, IID_IClassFactory, nullptr) == E_POINTER,
          "DllGetClassObject with null ppv is E_POINTER");
    // An interface ID stands in for the unknown class: it is a valid GUID, but not one the module
    // serves as a class.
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
    // Each successful call handed out its own reference, even though both pointers are equal, so
    // each needs its own Release.
    if (second) second->Release();
    Check(exports.can_unload_now() == S_FALSE, "held class object: DllCanUnloadNow is S_FALSE");
    // The lock is taken before the last reference goes, so the next S_FALSE can come only from the
    // lock.
    first->LockServer(TRUE);
    first->Release();
    Check(exports.can_unload_now() == S_FALSE, "LockServer(TRUE): DllCanUnloadNow is S_FALSE");

    // The pointer was given up above, so the class object is fetched again to undo the lock.
    // Without LockServer(FALSE) the closing S_OK check could not pass.
    exports.get_class_object(CLSID_CKerfmark, IID_IClassFactory, reinterpret_cast<void**>(&first));
    first->LockServer(FALSE);
    IUnknown* object = nullptr;
    void* refused = reinterpret_cast<void*>(1);
    hr = first->CreateInstance(nullptr, IID_IProvideClassInfo2, &refused);
    Check(hr == E_NOINTERFACE && refused == nullptr,
          "CreateInstance for an interface outside the map is E_NOINTERFACE", Hex(hr));
    hr = first->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    first->Release();
    // The lock is undone and the class object released by now, so the new object alone must be
    // what keeps the module in use.
    Check(SUCCEEDED(hr) && exports.can_unload_now() == S_FALSE,
          "live object: DllCanUnloadNow is S_FALSE", Hex(hr));
    if (object) object->Release();
    Check(exports.can_unload_now() == S_OK, "everything released: DllCanUnloadNow is S_OK");
}

void CheckInterfaces(IKerfmark* cutter) {
    IDispatch* dispatch = nullptr;
    cutter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    // A dual interface derives from IDispatch, so both are expected at the same address. A
    // separate IDispatch part would give a different pointer.
    Check(dispatch == static_cast<IDispatch*>(cutter), "IDispatch is the IKerfmark pointer");
    if (dispatch) dispatch->Release();
    for (const IID* iid : {&IID_IProvideClassInfo2, &IID_ISupportErrorInfo}) {
        void* ppv = reinterpret_cast<void*>(1);
        const HRESULT hr = cutter->QueryInterface(*iid, &ppv);
        Check(hr == E_NOINTERFACE && !ppv, "QueryInterface outside the map is E_NOINTERFACE",
              Hex(hr));
    }

    // Starts at a wrong value, so the check proves that the method wrote 1.
    UINT count = 7;
    Check(cutter->GetTypeInfoCount(&count) == S_OK && count == 1, "GetTypeInfoCount is 1");
    ITypeInfo* info = nullptr;
    Check(cutter->GetTypeInfo(1, 0, &info) == DISP_E_BADINDEX && !info,
          "GetTypeInfo(1) is DISP_E_BADINDEX");
    HRESULT hr = cutter->GetTypeInfo(0, 0, &info);
    TYPEATTR* attr = nullptr;
    if (info) info->GetTypeAttr(&attr);
    Check(SUCCEEDED(hr) && attr && IsEqualIID(attr->guid, IID_IKerfmark),
          "GetTypeInfo(0) describes IKerfmark", Hex(hr));
    if (attr) {
        Check((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0, "IKerfmark is dual in the type library");
        // The attributes belong to the type information and must go back through it before info is
        // released.
        info->ReleaseTypeAttr(attr);
    }
    if (info) {
        // GetIDsOfNames takes a non-const name, hence the cast. The DISPID is part of the contract
        // with late-bound callers, who may have stored 13, so renumbering the member would break
        // them.
        LPOLESTR name = const_cast<LPOLESTR>(u"Format");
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
    provider->GetClassInfo(&second);
    // Both pointers are still held while they are compared. If the first had been released, a new
    // object could turn up at the same address and look like a cached one.
    Check(SUCCEEDED(hr) && first && first == second,
          "GetClassInfo after registration, one cached object", Hex(hr));
    TYPEATTR* attr = nullptr;
    if (first) first->GetTypeAttr(&attr);
    // The flags are compared for equality, not masked, so any flag beside TYPEFLAG_FCANCREATE,
    // such as hidden or licensed, fails the check.
    Check(attr && attr->typekind == TKIND_COCLASS && IsEqualCLSID(attr->guid, CLSID_CKerfmark) &&
              attr->wTypeFlags == TYPEFLAG_FCANCREATE,
          "class info is the creatable coclass CKerfmark");
    if (attr) first->ReleaseTypeAttr(attr);
    BSTR name = nullptr;
    BSTR doc = nullptr;
    if (first) first->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
    Check(Narrow(name) == "CKerfmark" && Narrow(doc) == "Kerfmark Class",
          "coclass name and help string", Narrow(name) + " / " + Narrow(doc));
    SysFreeString(name);
    SysFreeString(doc);
    if (first) first->Release();
    if (second) second->Release();
    provider->Release();
}

void CheckAggregation() {
    Outer outer;
    IUnknown* inner = nullptr;
    // COM lets an outer object ask only for IUnknown at creation. What comes back is the inner
    // object's own unknown, the one interface whose count is not passed on to the outer object.
    HRESULT hr = CoCreateInstance(CLSID_CKerfmark, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&inner));
    Check(SUCCEEDED(hr) && inner, "aggregated creation with IID_IUnknown", Hex(hr));
    if (!inner) return;
    outer.inner = inner;
    const ULONG outer_before = outer.refs;
    const ULONG inner_before = RefCount(inner);
    IKerfmark* cutter = nullptr;
    inner->QueryInterface(IID_IKerfmark, reinterpret_cast<void**>(&cutter));
    // The new interface pointer counts on the outer object: with outer.refs at 1 before, it must
    // be 2 now, while the inner count stays the same.
    Check(cutter && outer.refs == outer_before + 1 && RefCount(inner) == inner_before,
          "QueryInterface on the inner unknown adds a reference to the outer object");
    if (cutter) {
        IUnknown* identity = nullptr;
        cutter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        Check(identity == &outer, "the aggregated object's IUnknown is the outer object");
        if (identity) identity->Release();
        cutter->Release();
        Check(outer.refs == outer_before, "releasing it goes to the outer object");
    }
    // The outer object held only this one reference, so the count must drop to 0. An interface
    // reference that was never released shows up in the outer count instead, which is checked just
    // above.
    Check(inner->Release() == 0, "inner Release destroys the aggregate");

    void* refused = reinterpret_cast<void*>(1);
    hr = CoCreateInstance(CLSID_CKerfmark, &outer, CLSCTX_INPROC_SERVER, IID_IKerfmark, &refused);
    Check(hr == CLASS_E_NOAGGREGATION && !refused,
          "aggregated creation for IKerfmark is CLASS_E_NOAGGREGATION", Hex(hr));
}

double ProbeDuration(const std::string& path, int* status) {
    const std::string out = Run("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                    ShellQuote(path), status);
    // Text that does not start with a number gives 0, so a failed probe shows up as a duration far
    // from the expected one.
    return std::atof(out.c_str());
}

// One field of every stream in stream order, as ffprobe's flat output
// gives it (the stream list only, not its repetition under programs).
std::vector<std::string> StreamField(const std::string& path, const std::string& field,
                                     int* status) {
    const std::string flat = Run("ffprobe -v error -count_frames -show_entries stream=" + field +
                                     " -of flat " + ShellQuote(path), status);
    const std::string prefix = "streams.stream.";
    const std::string key = "." + field + "=\"";
    std::vector<std::string> values;
    size_t line = 0;
    while (line < flat.size()) {
        size_t end = flat.find('\n', line);
        if (end == std::string::npos) end = flat.size();
        const std::string text = flat.substr(line, end - line);
        const size_t at = text.find(key);
        // In that example the key is found at 16 and is 13 long, so the value starts at 29. Of 34
        // characters, 34 - 16 - 13 - 1 = 4 remain, the last 1 being the closing quote.
        if (text.compare(0, prefix.size(), prefix) == 0 && at != std::string::npos &&
            text.back() == '"')
            values.push_back(text.substr(at + key.size(), text.size() - at - key.size() - 1));
        line = end + 1;
    }
    return values;
}

std::string Joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : " ") + value;
    return text;
}

// The codecs a cut writes: the input's, except MP2 audio in a mov/mp4-family
// file, which is re-encoded to MP3.
std::string ExpectedCodecs(const std::vector<std::string>& input_codecs,
                           const std::string& format_name) {
    // ffprobe names this family with one list, mov,mp4,m4a,3gp,3g2,mj2, so finding mp4 in it
    // covers a .mov file too.
    const bool mov_family = format_name.find("mp4") != std::string::npos;
    std::vector<std::string> codecs = input_codecs;
    for (std::string& codec : codecs)
        if (mov_family && codec == "mp2") codec = "mp3";
    return Joined(codecs);
}

// Waits for the run to end, checking that Progress only grows meanwhile.
void WaitForRun(IKerfmark* cutter, const std::string& label) {
    LONG progress = 0;
    LONG highest = 0;
    bool monotonic = true;
    // At most 6000 polls with 10 ms of sleep each, about a minute. If the run has not ended by
    // then, progress is not -1 and the first check below fails, so a stuck run cannot hang the
    // host here.
    for (int waited = 0; waited < 60000; waited += 10) {
        cutter->get_Progress(&progress);
        // Leaves before the comparison, because -1 marks the end and would otherwise count as a
        // fall. Equal values in a row are fine: a poll may find no progress.
        if (progress == -1) break;
        if (progress < highest || progress > 100) monotonic = false;
        highest = progress;
        Sleep(10);
    }
    Check(progress == -1, (label + "Progress reaches -1").c_str(), std::to_string(progress));
    Check(monotonic, (label + "Progress only grows within 0..100 before that").c_str());
}

// Cuts [1 s, 2 s) out of the input through IKerfmark, from Open to Close,
// and judges the output with ffprobe. 2 s is not a key frame in the
// lane's fixtures, so the video is re-encoded from there.
void CheckCut(const std::string& input, const std::string& output) {
    int status = 0;
    const std::string probed_format = Run(
        "ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " +
            ShellQuote(input),
        &status);
    // ffprobe ends its answer with a line break, which must go before the name is compared with
    // get_Format. The label keeps only the first name of the list, so mov,mp4,... becomes [mov].
    const std::string expected_format = probed_format.substr(0, probed_format.find('\n'));
    const std::string label = "[" + expected_format.substr(0, expected_format.find(',')) + "] ";
    auto check = [&](bool ok, const std::string& what, const std::string& detail = "") {
        Check(ok, (label + what).c_str(), detail);
    };

    IKerfmark* cutter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_CKerfmark, nullptr, CLSCTX_INPROC_SERVER, IID_IKerfmark,
                                  reinterpret_cast<void**>(&cutter));
    check(SUCCEEDED(hr) && cutter, "CoCreateInstance for IKerfmark", Hex(hr));
    if (!cutter) return;

    BSTR in_name = BstrFromAnsi(input);
    hr = cutter->Open(in_name);
    SysFreeString(in_name);
    check(hr == S_OK, "Open the fixture", Hex(hr));

    double duration = 0;
    BSTR format = nullptr;
    cutter->get_Duration(&duration);
    cutter->get_Format(&format);
    const double probed = ProbeDuration(input, &status);
    check(std::fabs(duration - probed) < 0.2, "Duration matches ffprobe",
          std::to_string(duration) + " vs " + std::to_string(probed));
    check(Narrow(format) == expected_format, "Format is the input's format name", Narrow(format));
    SysFreeString(format);

    // The gap's end of the file comes from ffprobe, not from the component's own Duration, so the
    // last interval does not depend on the value under test.
    GapIntervals* intervals = new GapIntervals(1.0, 2.0, probed);
    hr = cutter->SetDeleteIntervalInterface(intervals);
    check(hr == S_OK, "SetDeleteIntervalInterface", Hex(hr));

    BSTR out_name = BstrFromAnsi(output);
    hr = cutter->Save(out_name);
    SysFreeString(out_name);
    // S_OK means only that the run has started. The output file must not be judged before
    // WaitForRun has seen it end.
    check(hr == S_OK, "Save starts the run", Hex(hr));
    WaitForRun(cutter, label);
    // One GetIntervals call is expected for the whole run, and at least one MapTime call. The
    // counters are read while the host still holds its reference to the object.
    check(intervals->interval_calls == 1 && intervals->map_calls > 0,
          "the worker asked the host's IDeleteInterval",
          std::to_string(intervals->interval_calls) + " GetIntervals, " +
              std::to_string(intervals->map_calls) + " MapTime");
    check(cutter->Close() == S_OK, "Close");
    intervals->Release();
    check(cutter->Release() == 0, "last Release of the cutter");

    const double cut = ProbeDuration(output, &status);
    // A 10 s input should give about 9 s, and anything between 8.7 and 9.3 passes. The slack
    // allows for streams whose packets do not end exactly at the cut.
    check(status == 0 && std::fabs(cut - (probed - 1.0)) < 0.3, "ffprobe: output is 1 s shorter",
          std::to_string(cut) + " vs " + std::to_string(probed));
    const std::string codecs = Joined(StreamField(output, "codec_name", &status));
    const std::string expected_codecs =
        ExpectedCodecs(StreamField(input, "codec_name", &status), expected_format);
    check(codecs == expected_codecs, "ffprobe: the output's streams and codecs",
          codecs + " (expected " + expected_codecs + ")");
    // 25 pictures a second: the cut takes 25 of the input's.
    const std::vector<std::string> in_frames = StreamField(input, "nb_read_frames", &status);
    const std::vector<std::string> out_frames = StreamField(output, "nb_read_frames", &status);
    // Counts the pictures of the first stream, so the fixtures need their video there. An input of
    // 250 should leave 225, and 224 to 226 pass.
    const int expected = in_frames.empty() ? 0 : std::atoi(in_frames[0].c_str()) - 25;
    const int got = out_frames.empty() ? -1 : std::atoi(out_frames[0].c_str());
    check(std::abs(got - expected) <= 1, "ffprobe: the output keeps the pictures outside the cut",
          std::to_string(got) + " of " + (in_frames.empty() ? "?" : in_frames[0]));
    // Decodes the whole output and throws the result away. The messages go to standard error, so
    // 2>&1 is needed for Run to collect them; even one fails the check when the exit status is 0.
    const std::string errors =
        Run("ffmpeg -nostdin -v error -i " + ShellQuote(output) + " -f null - 2>&1", &status);
    check(status == 0 && errors.empty(), "ffmpeg decodes the output without errors", errors);
}

// The object's identity and type information, on one plain object.
void CheckObject() {
    IKerfmark* cutter = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_CKerfmark, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IKerfmark, reinterpret_cast<void**>(&cutter));
    Check(SUCCEEDED(hr) && cutter, "CoCreateInstance for IKerfmark", Hex(hr));
    if (!cutter) return;
    CheckInterfaces(cutter);
    CheckClassInfo(cutter);
    Check(cutter->Release() == 0, "last Release of the object");
}

// The module pins itself when it is first loaded (Wine's loader cannot load
// a Winelib module again once it was unloaded): neither COM's unloading
// nor the host's own FreeLibrary takes it away.
void CheckPinned(const ModuleExports& exports) {
    // FreeLibrary gives back the reference from LoadExports, so the module pointer serves only for
    // comparison afterwards. GetModuleHandleA takes no reference of its own and finds the module
    // only if it is still loaded.
    if (!exports.module) return;
    CoFreeUnusedLibraries();
    FreeLibrary(exports.module);
    const std::string path = RegisteredModulePath();
    Check(GetModuleHandleA(path.c_str()) == exports.module,
          "the module stays loaded after COM and the host let it go");
}

// Before registration: the module serves its class through its exports
// and its type information from the embedded library, but the class
// information needs the registered library.
void CheckUnregistered(const std::string& module_path) {
    CLSID clsid{};
    Check(FAILED(CLSIDFromProgID(u"Kerfmarker.Kerfmark", &clsid)), "the ProgID is not registered");
    ModuleExports exports;
    if (!LoadExports(module_path, exports)) return;
    IClassFactory* factory = nullptr;
    IKerfmark* cutter = nullptr;
    // COM cannot find the class without its registry entries, so the class object comes straight
    // from the export and CoCreateInstance is not used.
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
    // Again a non-null start value, to prove that the failing call clears the pointer. It must
    // never be released.
    info = reinterpret_cast<ITypeInfo*>(1);
    hr = provider ? provider->GetClassInfo(&info) : E_NOINTERFACE;
    Check(FAILED(hr) && !info, "GetClassInfo before registration fails, *ppTI null", Hex(hr));
    if (provider) provider->Release();
    // The operands run from left to right: the last reference goes first, and only then is the
    // module asked whether it can unload.
    Check(cutter->Release() == 0 && exports.can_unload_now() == S_OK,
          "released: DllCanUnloadNow is S_OK");
}

// After registration: the whole host's view, from the ProgID to a cut.
// `files` holds input and output paths in turn.
void CheckRegistered(const std::vector<std::string>& files) {
    CheckRegistration();
    ModuleExports exports;
    // The unload checks come first, while this run has created no objects yet. If the module does
    // not load they are skipped, but the checks through COM still run.
    if (LoadExports(RegisteredModulePath(), exports)) CheckUnloadSequences(exports);
    CheckAggregation();
    CheckObject();
    for (size_t i = 0; i + 1 < files.size(); i += 2) CheckCut(files[i], files[i + 1]);
    // After all the cuts this shows that no object or lock was left behind. It has to come before
    // CheckPinned, which gives up the host's hold on the module.
    if (exports.can_unload_now)
        Check(exports.can_unload_now() == S_OK, "at the end DllCanUnloadNow is S_OK");
    CheckPinned(exports);
}

}  // namespace

int main(int argc, char** argv) {
    const bool unregistered = argc == 3 && std::string(argv[1]) == "--unregistered";
    // The program name plus pairs makes an odd count: 3 for one pair, 5 for two. The
    // --unregistered form also has 3, so one test covers both.
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr,
                     "usage: kerf_wine_host.exe <input> <output> [<input> <output>...]\n"
                     "       kerf_wine_host.exe --unregistered <module path>\n");
        return 2;
    }
    CoInitialize(nullptr);
    if (unregistered)
        CheckUnregistered(argv[2]);
    else
        CheckRegistered(std::vector<std::string>(argv + 1, argv + argc));
    // Every interface pointer must be released before this, since COM may let go of its modules
    // here. The checks release theirs before they return.
    CoUninitialize();
    std::printf("%d passed, %d failed\n", passed, failed);
    // Gives 0 when all checks passed, 1 when at least one failed; 2 is kept for wrong usage, so a
    // script can tell them apart.
    return failed ? 1 : 0;
}
