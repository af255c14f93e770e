// Fuzz target: the cutter object's IDispatch side. The bytes make a series
// of GetIDsOfNames and Invoke calls with arbitrary names, DISPIDs, flags,
// argument counts and VARIANT arguments. Only arguments a correct caller
// could pass are built: every pointer in a VARIANT points to storage or an
// object of this target, BSTRs come from SysAllocStringLen. File names
// lose their slashes, so whatever Open or Save names lies in the target's
// own scratch folder.
#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cutter_com.h"
#include "fuzz_support.h"

namespace {

constexpr int kMaxArguments = 3;
constexpr int kMaxCalls = 8;

// A host object to pass as VT_UNKNOWN or VT_DISPATCH. Its references are
// counted: one left over after the calls shows as a leak.
class Host : public CDeleteIntervalBase {
public:
    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        *new_time = time;
        return S_OK;
    }
};

// KERF_FUZZ_TRACE=1 prints the calls an input makes, to read a crash.
bool Tracing() {
    static const bool tracing = std::getenv("KERF_FUZZ_TRACE") != nullptr;
    return tracing;
}

BSTR FuzzedBstr(FuzzedDataProvider& bytes, bool as_file_name) {
    const size_t length = bytes.ConsumeIntegralInRange<size_t>(0, 24);
    std::u16string text;
    for (size_t i = 0; i < length && bytes.remaining_bytes() > 0; ++i) {
        char16_t c = bytes.ConsumeBool() ? char16_t(bytes.ConsumeIntegral<uint8_t>())
                                         : bytes.ConsumeIntegral<char16_t>();
        if (as_file_name && (c == u'/' || c == u'\\')) c = u'_';
        text.push_back(c);
    }
    return SysAllocStringLen(text.data(), UINT(text.size()));
}

// Storage that by-reference VARIANTs point into; it outlives the call.
struct Storage {
    std::array<LONGLONG, kMaxArguments * 2> numbers{};
    std::array<double, kMaxArguments * 2> reals{};
    std::array<BSTR, kMaxArguments * 2> strings{};
    std::array<VARIANT, kMaxArguments * 2> inner{};
    std::array<DECIMAL, kMaxArguments * 2> decimals{};
    std::array<IUnknown*, kMaxArguments * 2> objects{};
    size_t used = 0;
};

// Types without a payload pointer that the layer does not take in a VARIANT.
constexpr VARTYPE kInvalidTypes[] = {15, VT_VOID, VT_HRESULT, 32, 35, 39, 63, 64, 0x0fff,
                                     VT_RESERVED | VT_I4, VT_ILLEGAL};

void BuildVariant(FuzzedDataProvider& bytes, VARIANT* v, Storage& storage, Host* host, int depth);

void BuildByReference(FuzzedDataProvider& bytes, VARIANT* v, Storage& storage, Host* host,
                      int depth) {
    if (storage.used >= storage.numbers.size()) return;  // stays VT_EMPTY
    const size_t slot = storage.used++;
    switch (bytes.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
            V_VT(v) = VT_BYREF | VT_I4;
            storage.numbers[slot] = bytes.ConsumeIntegral<LONG>();
            v->plVal = reinterpret_cast<LONG*>(&storage.numbers[slot]);
            break;
        case 1:
            V_VT(v) = VT_BYREF | VT_R8;
            storage.reals[slot] = bytes.ConsumeFloatingPoint<double>();
            v->pdblVal = &storage.reals[slot];
            break;
        case 2:
            V_VT(v) = VT_BYREF | VT_BSTR;
            storage.strings[slot] = FuzzedBstr(bytes, true);
            v->pbstrVal = &storage.strings[slot];
            break;
        case 3:
            V_VT(v) = VT_BYREF | VT_UNKNOWN;
            storage.objects[slot] = bytes.ConsumeBool() ? static_cast<IUnknown*>(host) : nullptr;
            v->ppunkVal = &storage.objects[slot];
            break;
        case 4:
            V_VT(v) = VT_BYREF | VT_DECIMAL;
            bytes.ConsumeData(&storage.decimals[slot], sizeof(DECIMAL));
            v->pdecVal = &storage.decimals[slot];
            break;
        default:  // one level (or, rarely, two) of VT_BYREF|VT_VARIANT
            V_VT(v) = VT_BYREF | VT_VARIANT;
            VariantInit(&storage.inner[slot]);
            BuildVariant(bytes, &storage.inner[slot], storage, host, depth + 1);
            v->pvarVal = &storage.inner[slot];
            break;
    }
}

void BuildVariant(FuzzedDataProvider& bytes, VARIANT* v, Storage& storage, Host* host, int depth) {
    VariantInit(v);
    const int kind = bytes.ConsumeIntegralInRange<int>(0, 24);
    switch (kind) {
        case 0: break;  // VT_EMPTY
        case 1: V_VT(v) = VT_NULL; break;
        case 2: V_VT(v) = VT_I2; v->iVal = bytes.ConsumeIntegral<SHORT>(); break;
        case 3: V_VT(v) = VT_I4; v->lVal = bytes.ConsumeIntegral<LONG>(); break;
        case 4: V_VT(v) = VT_R4; v->fltVal = bytes.ConsumeFloatingPoint<float>(); break;
        case 5: V_VT(v) = VT_R8; v->dblVal = bytes.ConsumeFloatingPoint<double>(); break;
        case 6: V_VT(v) = VT_CY; v->cyVal.int64 = bytes.ConsumeIntegral<LONGLONG>(); break;
        case 7: V_VT(v) = VT_DATE; v->date = bytes.ConsumeFloatingPoint<double>(); break;
        case 8:
        case 9: V_VT(v) = VT_BSTR; v->bstrVal = FuzzedBstr(bytes, true); break;
        case 10: V_VT(v) = VT_ERROR; v->scode = bytes.ConsumeIntegral<SCODE>(); break;
        case 11: V_VT(v) = VT_BOOL; v->boolVal = bytes.ConsumeIntegral<VARIANT_BOOL>(); break;
        case 12:
            bytes.ConsumeData(&v->decVal, sizeof(DECIMAL));
            V_VT(v) = VT_DECIMAL;
            break;
        case 13: V_VT(v) = VT_I1; v->cVal = bytes.ConsumeIntegral<CHAR>(); break;
        case 14: V_VT(v) = VT_UI1; v->bVal = bytes.ConsumeIntegral<BYTE>(); break;
        case 15: V_VT(v) = VT_UI2; v->uiVal = bytes.ConsumeIntegral<USHORT>(); break;
        case 16: V_VT(v) = VT_UI4; v->ulVal = bytes.ConsumeIntegral<ULONG>(); break;
        case 17: V_VT(v) = VT_I8; v->llVal = bytes.ConsumeIntegral<LONGLONG>(); break;
        case 18: V_VT(v) = VT_UI8; v->ullVal = bytes.ConsumeIntegral<ULONGLONG>(); break;
        case 19: V_VT(v) = bytes.ConsumeBool() ? VT_INT : VT_UINT; v->intVal = bytes.ConsumeIntegral<INT>(); break;
        case 20:
        case 21: {
            // The VARIANT holds its own reference, dropped by VariantClear.
            V_VT(v) = kind == 20 ? VT_UNKNOWN : VT_DISPATCH;
            IDispatch* object = bytes.ConsumeBool() ? static_cast<IDispatch*>(host) : nullptr;
            if (object) object->AddRef();
            v->pdispVal = object;
            break;
        }
        case 22: {
            const VARTYPE element = bytes.PickValueInArray({VT_I4, VT_BSTR, VT_R8, VT_VARIANT});
            V_VT(v) = VT_ARRAY | element;
            v->parray = SafeArrayCreateVector(element, 0, bytes.ConsumeIntegralInRange<ULONG>(0, 4));
            if (!v->parray) V_VT(v) = VT_EMPTY;
            break;
        }
        case 23:
            V_VT(v) = bytes.PickValueInArray(kInvalidTypes);
            break;
        default:
            if (depth < 2) BuildByReference(bytes, v, storage, host, depth);
            break;
    }
}

void ReleaseStorage(Storage& storage) {
    for (size_t i = 0; i < storage.used; ++i) {
        SysFreeString(storage.strings[i]);
        VariantClear(&storage.inner[i]);
    }
}

void CallGetIDsOfNames(FuzzedDataProvider& bytes, kerf::CKerfmark* cutter) {
    const UINT count = bytes.ConsumeIntegralInRange<UINT>(0, 4);
    std::vector<BSTR> names(count);
    for (BSTR& name : names) name = FuzzedBstr(bytes, false);
    std::vector<DISPID> ids(count, 0);
    const HRESULT hr = cutter->GetIDsOfNames(IID_NULL, names.data(), count, 0, ids.data());
    if (Tracing()) std::fprintf(stderr, "GetIDsOfNames(%u names) = %#x\n", count, unsigned(hr));
    for (BSTR name : names) SysFreeString(name);
}

DISPID FuzzedDispid(FuzzedDataProvider& bytes) {
    if (bytes.ConsumeBool()) return bytes.ConsumeIntegralInRange<DISPID>(-8, 16);
    return bytes.ConsumeIntegral<DISPID>();
}

// The host's side of the contract: while a run is active it calls only
// Progress, Close, Open (which closes first) and Save (refused). The
// members that read or change the object's state are left out meanwhile:
// SetDeleteIntervalInterface (2), Duration (12) and Format (13).
bool RunActive(kerf::CKerfmark* cutter) {
    LONG progress = 0;
    cutter->get_Progress(&progress);
    return cutter->engine.WorkerStarted() && progress != -1;
}

bool TouchesState(DISPID member) { return member == 2 || member == 12 || member == 13; }

void CallInvoke(FuzzedDataProvider& bytes, kerf::CKerfmark* cutter, Host* host) {
    DISPID member = FuzzedDispid(bytes);
    if (TouchesState(member) && RunActive(cutter)) member = 11;  // Progress instead
    const WORD flags = bytes.ConsumeIntegral<WORD>();
    const UINT count = bytes.ConsumeIntegralInRange<UINT>(0, kMaxArguments);
    Storage storage;
    std::array<VARIANT, kMaxArguments> arguments;
    for (UINT i = 0; i < count; ++i) BuildVariant(bytes, &arguments[i], storage, host, 0);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {};
    params.rgvarg = count > 0 || bytes.ConsumeBool() ? arguments.data() : nullptr;
    params.cArgs = count;
    if (count > 0 && bytes.ConsumeBool()) {
        named = FuzzedDispid(bytes);
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception = {};
    UINT argument_error = 0;
    DISPPARAMS* passed = bytes.ConsumeBool() ? nullptr : &params;
    VARIANT* result_slot = bytes.ConsumeBool() ? nullptr : &result;
    EXCEPINFO* exception_slot = bytes.ConsumeBool() ? nullptr : &exception;
    UINT* error_slot = bytes.ConsumeBool() ? nullptr : &argument_error;
    if (Tracing()) {
        std::fprintf(stderr, "Invoke(%d, flags %#x, %u arguments:", int(member), flags, count);
        for (UINT i = 0; i < count; ++i) std::fprintf(stderr, " vt %#x", V_VT(&arguments[i]));
        std::fprintf(stderr, ")");
    }
    const HRESULT hr = cutter->Invoke(member, IID_NULL, 0, flags, passed, result_slot,
                                      exception_slot, error_slot);
    if (Tracing()) std::fprintf(stderr, " = %#x\n", unsigned(hr));
    VariantClear(&result);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    for (UINT i = 0; i < count; ++i) VariantClear(&arguments[i]);
    ReleaseStorage(storage);
}

// Whatever a fuzzed Open or Save names lies in the scratch folder, the
// working folder while the calls run (only then: libFuzzer's own files keep
// the folder it was started in; give it an absolute -artifact_prefix, as a
// crash is written while the calls run).
class InScratchFolder {
public:
    InScratchFolder() : previous_(open(".", O_RDONLY | O_DIRECTORY)) {
        if (previous_ < 0 || chdir(kerf::fuzz::ScratchDir().c_str()) != 0) std::abort();
    }
    ~InScratchFolder() {
        if (fchdir(previous_) != 0) std::abort();
        close(previous_);
    }
    InScratchFolder(const InScratchFolder&) = delete;
    InScratchFolder& operator=(const InScratchFolder&) = delete;

private:
    int previous_;
};

// A media file named "m" in the scratch folder (a copy of KERF_FUZZ_MEDIA,
// when set) lets a fuzzed Open succeed, so that Save, the run and the
// properties are reached through Invoke as well.
void ProvideMedia() {
    const char* media = std::getenv("KERF_FUZZ_MEDIA");
    if (!media || !*media) return;
    std::error_code error;
    std::filesystem::copy_file(media, kerf::fuzz::ScratchPath("m"),
                               std::filesystem::copy_options::overwrite_existing, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    setenv("KERF_REGISTRY_FILE", kerf::fuzz::ScratchPath("registry").c_str(), 1);
    ProvideMedia();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InScratchFolder scratch;
    FuzzedDataProvider bytes(data, size);
    auto* host = new Host;
    auto* cutter = new kerf::CKerfmark;
    cutter->AddRef();
    for (int call = 0; call < kMaxCalls && bytes.remaining_bytes() > 0; ++call) {
        if (bytes.ConsumeBool())
            CallGetIDsOfNames(bytes, cutter);
        else
            CallInvoke(bytes, cutter, host);
    }
    cutter->Close();
    cutter->Release();
    host->Release();
    return 0;
}
