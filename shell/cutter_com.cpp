// COM identity of the cutter object: IUnknown, the IDispatch side of the
// dual interface IKerfmark, IProvideClassInfo, ISupportErrorInfo and
// IKerfmarkRunReport.
#include <atomic>
#include <string>

#include "com_guard.h"
#include "cutter_com.h"
#include "module.h"

namespace kerf {
namespace {

// Answers late-bound and type-information calls on the cutter object and manages its COM identity.
// A script host turns a name into a DISPID with GetIDsOfNames and passes it to Invoke, which
// checks the argument count, coerces the one argument if needed and calls the IKerfmark member.
// Failures of the operations come back through EXCEPINFO when error information exists. Interface
// type information is loaded from the module file on each request, while the coclass's is cached
// for all objects in one pointer, filled under the static data lock. Bodies that may allocate run
// inside GuardedCall, so exceptions become HRESULTs.
struct DispatchName {
    const OLECHAR* name;
    DISPID dispid;
};

// GetIDsOfNames searches these rows in order: the members, their parameter
// names (which map to 0) and the property accessors' table names.
constexpr DispatchName kDispatchNames[] = {
    {KERF_WIDE("FileIn"), 0}, {KERF_WIDE("Open"), 1},
    {KERF_WIDE("newVal"), 0}, {KERF_WIDE("SetDeleteIntervalInterface"), 2},
    {KERF_WIDE("FileOut"), 0}, {KERF_WIDE("Save"), 3},
    {KERF_WIDE("Close"), 4}, {KERF_WIDE("Progress"), 11},
    {KERF_WIDE("pVal"), 0}, {KERF_WIDE("get_Progress"), 11},
    {KERF_WIDE("Duration"), 12}, {KERF_WIDE("get_Duration"), 12},
    {KERF_WIDE("Format"), 13}, {KERF_WIDE("get_Format"), 13},
};

// These values must agree with the numbers in kDispatchNames, since a host passes back to Invoke
// whatever GetIDsOfNames gave it. The numbers 5 to 10 belong to no member, so
// RequiredArgumentCount answers -1 for them.
enum : DISPID {
    kDispidOpen = 1,
    kDispidSetDeleteIntervalInterface = 2,
    kDispidSave = 3,
    kDispidClose = 4,
    kDispidProgress = 11,
    kDispidDuration = 12,
    kDispidFormat = 13,
};

// The comparison ignores case, so "open" finds the row for "Open" and yields 1. A null name counts
// as not found.
const DispatchName* FindDispatchName(const OLECHAR* name) {
    if (!name) return nullptr;
    for (const DispatchName& row : kDispatchNames)
        if (lstrcmpiW(name, row.name) == 0) return &row;
    return nullptr;
}

// Converts an argument that is not yet of the wanted type, in place: one
// level of VT_BYREF|VT_VARIANT is followed, any other by-reference value is
// refused. On success `*holder` is the VARIANT that now holds the value.
HRESULT CoerceArgument(VARIANT* argument, VARTYPE wanted, VARIANT** holder) {
    VARIANT* target = argument;
    // When a variable was passed by reference, target becomes the caller's own VARIANT, so the
    // conversion below changes that variable and not just the argument slot.
    if (V_VT(target) == (VT_BYREF | VT_VARIANT)) target = V_VARIANTREF(target);
    // Catches a null inner pointer as well as a value that is still by reference after the one
    // level followed.
    if (!target || (V_VT(target) & VT_BYREF)) return DISP_E_TYPEMISMATCH;
    VARIANT converted;
    VariantInit(&converted);
    // Converting into a temporary leaves the caller's value untouched when the conversion fails.
    const HRESULT hr = VariantChangeType(&converted, target, 0, wanted);
    if (FAILED(hr)) return hr;
    // The old value is freed first because the plain copy that follows hands over ownership of
    // what converted holds. For that reason converted must not be cleared afterwards.
    VariantClear(target);
    *target = converted;
    *holder = target;
    return S_OK;
}

// The VARIANT holding the one argument as `wanted`, or DISP_E_TYPEMISMATCH
// with argument index 0 reported.
HRESULT TakeArgument(DISPPARAMS* params, VARTYPE wanted, UINT* puArgErr, VARIANT** holder) {
    // The caller must have checked that there is exactly one argument and that rgvarg is not null.
    // The result points into the caller's VARIANTs and is borrowed, so nothing here frees it. A
    // number 5 given to Open, for example, is replaced in place by the string "5".
    VARIANT* argument = &params->rgvarg[0];
    if (V_VT(argument) == wanted) {
        *holder = argument;
        return S_OK;
    }
    // Whatever made the coercion fail, the host sees a type mismatch.
    if (FAILED(CoerceArgument(argument, wanted, holder))) {
        if (puArgErr) *puArgErr = 0;
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// A member that failed and left error information: for a script host the
// information goes into EXCEPINFO and the call reports DISP_E_EXCEPTION,
// as the platform's own dispatch does. Without EXCEPINFO, or without
// information, the member's result stands.
HRESULT AsException(HRESULT hr, EXCEPINFO* exception) {
    // Success codes pass through unchanged, including the S_FALSE that Save returns when it is not
    // ready.
    if (SUCCEEDED(hr) || !exception) return hr;
    IErrorInfo* info = nullptr;
    // GetErrorInfo takes the error object away from the thread, so after this the sentence is
    // available to the host through EXCEPINFO alone.
    if (GetErrorInfo(0, &info) != S_OK || !info) return hr;
    *exception = EXCEPINFO{};
    // The two strings belong to whoever receives the EXCEPINFO. A failed Open thus ends with scode
    // 0x80000001, its sentence as the description, and DISP_E_EXCEPTION as the call's result.
    info->GetSource(&exception->bstrSource);
    info->GetDescription(&exception->bstrDescription);
    info->Release();
    exception->scode = hr;
    return DISP_E_EXCEPTION;
}

// The number of arguments each member takes; -1 for an unknown DISPID.
int RequiredArgumentCount(DISPID member) {
    switch (member) {
        case kDispidOpen:
        case kDispidSetDeleteIntervalInterface:
        case kDispidSave:
            return 1;
        case kDispidClose:
        case kDispidProgress:
        case kDispidDuration:
        case kDispidFormat:
            return 0;
        default:
            return -1;
    }
}

// Loads the type library embedded in the module file and returns the type
// information of IKerfmark. Nothing is cached: every call loads again.
HRESULT LoadInterfaceTypeInfo(ITypeInfo** type_info) {
    WideString path;
    HRESULT hr = ModuleFilePathWide(path);
    if (FAILED(hr)) return hr;
    ITypeLib* library = nullptr;
    hr = LoadTypeLib(path.c_str(), &library);
    if (FAILED(hr)) return hr;
    hr = library->GetTypeInfoOfGuid(IID_IKerfmark, type_info);
    // The type information keeps its library alive, so the local reference can go whether or not
    // the lookup succeeded.
    library->Release();
    return hr;
}

// The coclass's type information from the registered type library, filled
// on the first successful GetClassInfo and released at module termination.
std::atomic<ITypeInfo*> class_type_info{nullptr};

// The exchange empties the pointer before releasing, so a repeated call finds null and does not
// release twice.
void ReleaseClassTypeInfo(void*) {
    if (ITypeInfo* info = class_type_info.exchange(nullptr)) info->Release();
}

// Loads the coclass's type information, preferring its ITypeInfo2 side.
HRESULT LoadClassTypeInfo(ITypeInfo** result) {
    ITypeLib* library = nullptr;
    // This lookup goes through the registry, so GetClassInfo depends on a registered type library
    // where GetTypeInfo needs just the module file.
    HRESULT hr = LoadRegTypeLib(LIBID_Kerfmarker, 1, 0, LOCALE_NEUTRAL, &library);
    if (FAILED(hr)) return hr;
    ITypeInfo* info = nullptr;
    hr = library->GetTypeInfoOfGuid(CLSID_CKerfmark, &info);
    library->Release();
    if (FAILED(hr)) return hr;
    ITypeInfo2* info2 = nullptr;
    if (SUCCEEDED(info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2))) &&
        info2) {
        // The query added a reference of its own. Dropping the first one leaves the caller with
        // exactly one, whichever interface is returned.
        info->Release();
        info = info2;
    }
    *result = info;
    return S_OK;
}

// GetClassInfo tests the pointer without the lock, so two threads can both arrive here. The second
// finds it filled and returns, otherwise it would overwrite the first reference and register the
// callback again.
HRESULT FillClassTypeInfo() {
    StaticDataLock hold;
    if (class_type_info.load()) return S_OK;
    ITypeInfo* info = nullptr;
    const HRESULT hr = LoadClassTypeInfo(&info);
    if (FAILED(hr)) return hr;
    // Registration comes before the pointer is published: if it fails, the reference is dropped
    // and the cache stays empty, so a later call can try again.
    if (!AddTerminationCallback(ReleaseClassTypeInfo, nullptr)) {
        info->Release();
        return E_OUTOFMEMORY;
    }
    class_type_info.store(info);
    return S_OK;
}

}  // namespace

// ---- IUnknown ----

HRESULT CKerfmark::InternalQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* found = nullptr;
    // IUnknown, IKerfmark and IDispatch share one pointer, which gives the object the single
    // IUnknown address COM requires for identity comparisons. The cast picks one of several
    // IUnknown bases.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKerfmark) ||
        IsEqualIID(riid, IID_IDispatch))
        found = static_cast<IKerfmark*>(this);
    else if (IsEqualIID(riid, IID_IProvideClassInfo))
        found = static_cast<IProvideClassInfo*>(this);
    else if (IsEqualIID(riid, IID_ISupportErrorInfo))
        found = static_cast<ISupportErrorInfo*>(this);
    else if (IsEqualIID(riid, IID_IKerfmarkRunReport))
        found = static_cast<IKerfmarkRunReport*>(this);
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKerfmark::QueryInterface(REFIID riid, void** ppv) {
    if (outer_unknown) return outer_unknown->QueryInterface(riid, ppv);
    return InternalQueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CKerfmark::AddRef() {
    if (outer_unknown) return outer_unknown->AddRef();
    return ++ref_count;
}

ULONG STDMETHODCALLTYPE CKerfmark::Release() {
    if (outer_unknown) return outer_unknown->Release();
    // The count is kept in a local because ref_count no longer exists once the object has deleted
    // itself.
    const ULONG left = --ref_count;
    if (left == 0) delete this;
    return left;
}

// ---- IDispatch ----

HRESULT STDMETHODCALLTYPE CKerfmark::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    // Answers 1 after a trial load of the type information, which is then discarded, so the count
    // reflects whether GetTypeInfo can succeed at this moment.
    return GuardedCall([&] {
        ITypeInfo* info = nullptr;
        *pctinfo = SUCCEEDED(LoadInterfaceTypeInfo(&info)) ? 1 : 0;
        if (info) info->Release();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CKerfmark::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
    if (iTInfo != 0) return DISP_E_BADINDEX;
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    return GuardedCall([&] { return LoadInterfaceTypeInfo(ppTInfo); });
}

HRESULT STDMETHODCALLTYPE CKerfmark::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames,
                                                   LCID, DISPID* rgDispId) {
    if (cNames == 0) return S_OK;
    if (!rgszNames || !rgDispId) return E_POINTER;
    return GuardedCall([&] {
        for (UINT i = 0; i < cNames; ++i) {
            const DispatchName* row = FindDispatchName(rgszNames[i]);
            if (!row) return DISP_E_UNKNOWNNAME;
            rgDispId[i] = row->dispid;
        }
        return S_OK;
    });
}

// The member is chosen by DISPID alone; the flags that tell a method call from a property read are
// ignored. Checks run in a fixed order: an unknown DISPID with two arguments reports
// DISP_E_BADPARAMCOUNT, with one or none DISP_E_MEMBERNOTFOUND. The result is set to empty before
// the member is looked up, so it is also defined for an unknown one.
HRESULT STDMETHODCALLTYPE CKerfmark::Invoke(DISPID dispIdMember, REFIID, LCID, WORD,
                                            DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                            EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    if (!pDispParams) return DISP_E_BADVARTYPE;
    if (pDispParams->cArgs > 1) return DISP_E_BADPARAMCOUNT;
    if (pVarResult) VariantInit(pVarResult);
    const int required = RequiredArgumentCount(dispIdMember);
    if (required < 0) return DISP_E_MEMBERNOTFOUND;
    if (pDispParams->cArgs != UINT(required)) return DISP_E_BADPARAMCOUNT;
    if (required == 1 && !pDispParams->rgvarg) return E_INVALIDARG;

    return GuardedCall([&]() -> HRESULT {
        IKerfmark* self = this;
        VARIANT* argument = nullptr;
        HRESULT hr = S_OK;
        switch (dispIdMember) {
            case kDispidOpen:
                hr = TakeArgument(pDispParams, VT_BSTR, puArgErr, &argument);
                return FAILED(hr) ? hr : AsException(self->Open(V_BSTR(argument)), pExcepInfo);
            case kDispidSetDeleteIntervalInterface:
                hr = TakeArgument(pDispParams, VT_UNKNOWN, puArgErr, &argument);
                return FAILED(hr) ? hr
                                  : AsException(self->SetDeleteIntervalInterface(V_UNKNOWN(argument)),
                                                pExcepInfo);
            case kDispidSave:
                hr = TakeArgument(pDispParams, VT_BSTR, puArgErr, &argument);
                return FAILED(hr) ? hr : AsException(self->Save(V_BSTR(argument)), pExcepInfo);
            case kDispidClose:
                return AsException(self->Close(), pExcepInfo);
            case kDispidProgress: {
                LONG progress = 0;
                // The getters return S_OK and set no error information, so their results bypass
                // AsException.
                hr = self->get_Progress(&progress);
                if (pVarResult) {
                    V_VT(pVarResult) = VT_I4;
                    V_I4(pVarResult) = progress;
                }
                return hr;
            }
            case kDispidDuration: {
                double duration = 0.0;
                hr = self->get_Duration(&duration);
                if (pVarResult) {
                    V_VT(pVarResult) = VT_R8;
                    V_R8(pVarResult) = duration;
                }
                return hr;
            }
            // Unknown DISPIDs were turned away above, so 13 is the one value that arrives here.
            default: {  // kDispidFormat
                BSTR format = nullptr;
                hr = self->get_Format(&format);
                if (pVarResult) {
                    V_VT(pVarResult) = VT_BSTR;
                    // The string's ownership moves to the host's VARIANT. Without a result to hold
                    // it, it has to be freed here.
                    V_BSTR(pVarResult) = format;
                } else {
                    SysFreeString(format);
                }
                return hr;
            }
        }
    });
}

// ---- ISupportErrorInfo, IKerfmarkRunReport ----

HRESULT STDMETHODCALLTYPE CKerfmark::InterfaceSupportsErrorInfo(REFIID riid) {
    return IsEqualIID(riid, IID_IKerfmark) || IsEqualIID(riid, IID_IDispatch) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CKerfmark::GetWarnings(BSTR* warnings) {
    if (!warnings) return E_POINTER;
    *warnings = nullptr;
    return GuardedCall([&] {
        std::string text;
        // Each warning ends with a newline: "a" and "b" become "a\nb\n". No warnings give an empty
        // string, and a null result means the conversion or allocation failed.
        for (const std::string& warning : engine.Status().Warnings()) text += warning + "\n";
        *warnings = BstrFromNarrow(text.c_str());
        return *warnings ? S_OK : E_OUTOFMEMORY;
    });
}

// ---- IProvideClassInfo ----

HRESULT STDMETHODCALLTYPE CKerfmark::GetClassInfo(ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    return GuardedCall([&] {
        if (!class_type_info.load()) {
            const HRESULT hr = FillClassTypeInfo();
            if (FAILED(hr)) return hr;
        }
        ITypeInfo* info = class_type_info.load();
        *ppTI = info;
        // The cache keeps its own reference, so the caller needs a separate one to release.
        info->AddRef();
        return S_OK;
    });
}

}  // namespace kerf
