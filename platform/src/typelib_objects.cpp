// The ITypeLib and ITypeInfo2 objects over a read type library.
//
// A dual interface is stored once, as a dispatch interface whose members are
// table methods. As on the platform it is shown in two ways:
//  - the dispatch side (what the library and the GUID lookup hand out):
//    TKIND_DISPATCH, the IUnknown and IDispatch members first, every member
//    as FUNC_DISPATCH with an HRESULT result and a trailing [out, retval]
//    parameter turned into the member's result, the table size that of
//    IDispatch, and TYPEFLAG_FOLEAUTOMATION cleared;
//  - the interface side, reached with GetRefTypeOfImplType(-1) and
//    GetRefTypeInfo: TKIND_INTERFACE with the members exactly as stored.
//
// Table offsets (oVft, cbSizeVft) describe the tables of the running
// process: a library built for another pointer size has them rescaled, and
// an interface's instance size and alignment are this process's pointer size.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <new>

#include "typelib_model.h"

namespace kerf::typelib {
namespace {

// Index of a type that has no slot in the library's own list, namely the built-in IUnknown and
// IDispatch models. Code that needs the library's pointer size, locale or help file tests for it
// first, because those values do not apply to such a type.
constexpr UINT kNotInLibrary = 0xFFFFFFFFu;

// Turns a failed allocation into bad_alloc, so the fill functions need no error path of their own;
// their callers catch it and return E_OUTOFMEMORY. The length is passed explicitly, so a NUL
// inside the text is kept.
BSTR AllocBstr(const std::u16string& text) {
    BSTR s = SysAllocStringLen(text.data(), UINT(text.size()));
    if (!s) throw std::bad_alloc();
    return s;
}

// Names compare whole: a stored name that holds a NUL equals no string.
bool SameName(const std::u16string& stored, LPCOLESTR name) {
    // lstrcmpiW stops at the first NUL, so it alone would let a stored "A\0B" equal "A". Comparing
    // the lengths first (3 against 1) rules that out. The name must not be null.
    return stored.size() == std::char_traits<char16_t>::length(name) &&
           lstrcmpiW(stored.c_str(), name) == 0;
}

// ---- Descriptor memory ----
// Every descriptor handed out is one Holder: the platform structure plus the
// storage its pointers lead to, freed together by the matching Release call.
struct Extras {
    // Descriptors keep raw pointers to elements of this container while more are appended. A deque
    // leaves existing elements in place on emplace_back; a vector could move them and leave those
    // pointers dangling.
    std::deque<TYPEDESC> typedescs;
    // The vector may grow while a descriptor is built, but that moves just the owning pointers.
    // The array blocks stay where they are, so an lpadesc already handed out remains valid.
    std::vector<std::unique_ptr<unsigned char[]>> arrays;
    // Sized once, before any element is filled, because the descriptor points straight at its
    // data. Growing it afterwards would break lprgelemdescParam.
    std::vector<ELEMDESC> params;
    std::deque<PARAMDESCEX> defaults;
    std::deque<VARIANT> values;

    // The other members free themselves, but a VARIANT may own a BSTR that needs VariantClear.
    // This also runs for a half-built descriptor, so an element must hold a valid vt from the
    // moment it is added.
    ~Extras() {
        for (PARAMDESCEX& d : defaults) VariantClear(&d.varDefaultValue);
        for (VARIANT& v : values) VariantClear(&v);
    }
};

// The caller sees just the address of desc, while extras sits in front of it in the same block.
// That lets a Release call find the extra storage from the bare structure pointer, with no lookup
// table.
template <class T>
struct Holder {
    Extras* extras;
    T desc;
};

template <class T>
T* NewDescriptor(Extras** extras) {
    // If allocating the Holder throws, the unique_ptr still owns the Extras and frees it.
    // Ownership passes to the raw pointer in the Holder once both allocations have succeeded.
    auto owned = std::make_unique<Extras>();
    // The empty braces zero the platform structure, so a field that a fill function does not set
    // reads as 0 or null.
    auto* holder = new Holder<T>{owned.get(), {}};
    *extras = owned.release();
    return &holder->desc;
}

// Steps back from desc to the start of its Holder, then frees both blocks. The pointer must come
// from NewDescriptor with the same T, since the offset and the type deleted depend on it. Null is
// accepted.
template <class T>
void FreeDescriptor(T* desc) {
    if (!desc) return;
    auto* holder = reinterpret_cast<Holder<T>*>(reinterpret_cast<char*>(desc) -
                                                offsetof(Holder<T>, desc));
    delete holder->extras;
    delete holder;
}

// Guards a descriptor build: on failure the half-built descriptor goes.
template <class T, class Fill>
HRESULT BuildDescriptor(T** out, Fill fill) {
    *out = nullptr;
    Extras* extras = nullptr;
    T* desc = nullptr;
    // If NewDescriptor throws, desc is still null and FreeDescriptor does nothing; if fill throws,
    // desc and its extras are freed together. The caller's pointer is set after both succeed, so
    // on failure it stays null.
    try {
        desc = NewDescriptor<T>(&extras);
        fill(*desc, *extras);
    } catch (const std::bad_alloc&) {
        FreeDescriptor(desc);
        return E_OUTOFMEMORY;
    }
    *out = desc;
    return S_OK;
}

// Converts a type tree recursively, placing nested nodes in extras so that they live as long as
// the descriptor. For a pointer to a pointer to VT_I4, out and the first added node are VT_PTR,
// and the second added node is VT_I4.
void FillType(const TypeNode& node, TYPEDESC& out, Extras& extras) {
    out.vt = node.vt;
    out.lptdesc = nullptr;
    switch (node.vt) {
        case VT_PTR:
        case VT_SAFEARRAY: {
            TYPEDESC& inner = extras.typedescs.emplace_back();
            // Set before the recursion so that a pointer or SAFEARRAY whose element type is absent
            // from the model still leads to a valid node, shown as void.
            inner.vt = VT_VOID;
            inner.lptdesc = nullptr;
            if (!node.inner.empty()) FillType(node.inner[0], inner, extras);
            out.lptdesc = &inner;
            break;
        }
        case VT_CARRAY: {
            const size_t dims = node.dims.size();
            // ARRAYDESC already contains room for one bound, so just the further ones are added:
            // three dimensions need two extra SAFEARRAYBOUNDs. With 0 or 1 dimension nothing is
            // added, and the test keeps dims - 1 from wrapping at 0.
            const size_t size = sizeof(ARRAYDESC) + (dims > 1 ? dims - 1 : 0) * sizeof(SAFEARRAYBOUND);
            extras.arrays.push_back(std::make_unique<unsigned char[]>(size));
            auto* array = new (extras.arrays.back().get()) ARRAYDESC{};
            array->cDims = USHORT(dims);
            for (size_t d = 0; d < dims; ++d) array->rgbounds[d] = node.dims[d];
            array->tdescElem.vt = VT_VOID;
            if (!node.inner.empty()) FillType(node.inner[0], array->tdescElem, extras);
            out.lpadesc = array;
            break;
        }
        case VT_USERDEFINED:
            // hreftype shares a union with lptdesc and lpadesc, so vt decides which one a reader
            // may use. The handle is passed on as stored, for GetRefTypeInfo to resolve later.
            out.hreftype = node.href;
            break;
        default:
            break;
    }
}

// Integer kinds share one 64-bit field in the model and are narrowed here to the width of their
// type: a stored -1 becomes 255 as VT_UI1 and 0xFFFF as VT_UI2.
void FillValue(const ConstValue& value, VARIANT& out) {
    VariantInit(&out);
    switch (value.vt) {
        case VT_I1: out.cVal = CHAR(value.integer); break;
        case VT_UI1: out.bVal = BYTE(value.integer); break;
        case VT_I2: out.iVal = SHORT(value.integer); break;
        case VT_BOOL: out.boolVal = VARIANT_BOOL(value.integer); break;
        case VT_UI2: out.uiVal = USHORT(value.integer); break;
        case VT_I4: out.lVal = LONG(value.integer); break;
        case VT_INT: out.intVal = INT(value.integer); break;
        case VT_HRESULT:
        case VT_ERROR: out.scode = SCODE(value.integer); break;
        case VT_UI4: out.ulVal = ULONG(value.integer); break;
        case VT_UINT: out.uintVal = UINT(value.integer); break;
        case VT_I8: out.llVal = value.integer; break;
        case VT_UI8: out.ullVal = ULONGLONG(value.integer); break;
        case VT_CY: out.cyVal.int64 = value.integer; break;
        case VT_R4: out.fltVal = FLOAT(value.real); break;
        case VT_R8: out.dblVal = value.real; break;
        case VT_DATE: out.date = value.real; break;
        case VT_BSTR: out.bstrVal = AllocBstr(value.text); break;
        default: return;  // stays VT_EMPTY
    }
    // The type is set last. If AllocBstr throws, the variant is still VT_EMPTY and the later
    // VariantClear does not touch an unset string. VT_HRESULT is not a VARIANT type, so such a
    // value is shown as VT_ERROR, which uses the same scode field.
    out.vt = value.vt == VT_HRESULT ? VARTYPE(VT_ERROR) : value.vt;
}

// Null out-pointers are skipped. An allocation may throw after earlier strings were stored, so
// callers run ClearDocumentationOuts first and FreeDocumentationOuts on bad_alloc; without the
// first, the second would free whatever the caller's variables held.
void FillDocumentation(const std::u16string& name, const Documentation& doc,
                       const std::u16string& help_file, BSTR* pName, BSTR* pDoc,
                       DWORD* pContext, BSTR* pHelpFile) {
    if (pName) *pName = AllocBstr(name);
    // A help string that is present but empty gives an empty BSTR, while an absent one gives null.
    // The help file has no such flag, so an empty one is reported as null.
    if (pDoc) *pDoc = doc.has_help_string ? AllocBstr(doc.help_string) : nullptr;
    if (pContext) *pContext = doc.help_context;
    if (pHelpFile) *pHelpFile = help_file.empty() ? nullptr : AllocBstr(help_file);
}

// Out-pointers first set empty, so that a failure leaves nothing behind.
void ClearDocumentationOuts(BSTR* pName, BSTR* pDoc, DWORD* pContext, BSTR* pHelpFile) {
    if (pName) *pName = nullptr;
    if (pDoc) *pDoc = nullptr;
    if (pContext) *pContext = 0;
    if (pHelpFile) *pHelpFile = nullptr;
}

// Frees the strings that were stored before the failure and resets them to null, so the caller
// cannot free them a second time.
void FreeDocumentationOuts(BSTR* pName, BSTR* pDoc, BSTR* pHelpFile) {
    for (BSTR* p : {pName, pDoc, pHelpFile}) {
        if (p && *p) {
            SysFreeString(*p);
            *p = nullptr;
        }
    }
}

// Both conditions count: a type stored as TKIND_INTERFACE is treated as plain even when it carries
// the dual flag, and it has no second side.
bool IsDual(const TypeInfoModel& info) {
    return info.kind == TKIND_DISPATCH && (info.flags & TYPEFLAG_FDUAL);
}

// The two dual sides share one TypeInfoModel and one index. This value, taken from the tag bit of
// the handle, is what makes two objects over the same model answer differently.
enum class Side { Plain, DualDispatch, DualInterface };

// What a reference handle leads to.
struct Target {
    // Failure is the starting value, so an early return from a lookup reports "not found" without
    // setting anything. info may be used once hr is a success code.
    HRESULT hr = TYPE_E_ELEMENTNOTFOUND;
    const TypeInfoModel* info = nullptr;
    UINT index = kNotInLibrary;
    Side side = Side::Plain;
};

class TypeLibObject;

// A view of one TypeInfoModel from one side. Its member list, kind, flags and table size are
// worked out in the constructor and do not change afterwards, so indexes and pointers into funcs_
// stay valid for the object's life.
class TypeInfoObject final : public ITypeInfo2 {
public:
    TypeInfoObject(TypeLibObject* lib, const Target& target);
    ~TypeInfoObject();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_ITypeInfo && riid != IID_ITypeInfo2)
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<ITypeInfo2*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because refs_ no longer exists after delete this.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // ITypeInfo
    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
        // The methods without an implementation that return a pointer or string clear it first, so
        // a caller that ignores E_NOTIMPL finds null and not an uninitialized pointer.
        if (ppTComp) *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                       UINT* pcNames) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                            MEMBERID* pMemId) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName,
                                               BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) override;
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName,
                                          BSTR* pBstrName, WORD* pwOrdinal) override {
        if (pBstrDllName) *pBstrDllName = nullptr;
        if (pBstrName) *pBstrName = nullptr;
        if (pwOrdinal) *pwOrdinal = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID* ppvObj) override {
        if (ppvObj) *ppvObj = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* pBstrMops) override {
        if (pBstrMops) *pBstrMops = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    // The three Release methods use no state of this object, since a descriptor carries its own
    // storage. Each must receive the structure type that its matching Get method produced.
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override {
        FreeDescriptor(pTypeAttr);
    }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) override {
        FreeDescriptor(pFuncDesc);
    }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) override {
        FreeDescriptor(pVarDesc);
    }

    // ITypeInfo2
    HRESULT STDMETHODCALLTYPE GetTypeKind(TYPEKIND* pTypeKind) override {
        if (!pTypeKind) return E_INVALIDARG;
        *pTypeKind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeFlags(ULONG* pTypeFlags) override {
        if (!pTypeFlags) return E_INVALIDARG;
        *pTypeFlags = flags_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind,
                                                  UINT* pFuncIndex) override;
    HRESULT STDMETHODCALLTYPE GetVarIndexOfMemId(MEMBERID memid, UINT* pVarIndex) override;
    // The model has no field for custom data. This getter and the other custom-data getters below
    // return E_NOTIMPL without writing to the output, so the caller's VARIANT or CUSTDATA keeps
    // its earlier contents.
    HRESULT STDMETHODCALLTYPE GetCustData(REFGUID, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFuncCustData(UINT, REFGUID, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetParamCustData(UINT, UINT, REFGUID, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetVarCustData(UINT, REFGUID, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeCustData(UINT, REFGUID, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation2(MEMBERID memid, LCID lcid, BSTR* pbstrHelpString,
                                                DWORD* pdwHelpStringContext,
                                                BSTR* pbstrHelpStringDll) override;
    HRESULT STDMETHODCALLTYPE GetAllCustData(CUSTDATA*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllFuncCustData(UINT, CUSTDATA*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllParamCustData(UINT, UINT, CUSTDATA*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAllVarCustData(UINT, CUSTDATA*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllImplTypeCustData(UINT, CUSTDATA*) override {
        return E_NOTIMPL;
    }

private:
    // One member function as this side shows it.
    struct FuncEntry {
        const FuncModel* func;
        // Kept per entry so that FillFuncDesc and VisibleParams need just the entry to know how a
        // member is shown. Inherited members are added in dispatch form as well.
        bool dispatch_form;
        // One list can mix sizes: members inherited from the built-in IUnknown are already in this
        // process's pointer size, while the library's own use the size it was built for.
        unsigned stored_pointer_size;  // of the table offsets as stored
    };

    void AppendInherited(const TypeInfoModel& info, std::vector<const TypeInfoModel*>& chain);
    unsigned StoredPointerSize(UINT index) const;
    // Converts a byte offset to a slot number and back to bytes. In a library with 4-byte
    // pointers, offset 28 is slot 7, which becomes 56 in a process with 8-byte pointers; a
    // remainder is dropped by the division. The stored size must not be 0.
    static int NativeOffset(int offset, unsigned stored_pointer_size) {
        return offset / int(stored_pointer_size) * int(sizeof(void*));
    }
    // In the dispatch form a trailing [out, retval] parameter becomes the result.
    static bool HidesRetval(const FuncEntry& entry) {
        // The flag counts just on the last parameter, and just when the stored result is HRESULT.
        // A method that returns anything else keeps its parameters and result as stored.
        const FuncModel& f = *entry.func;
        return entry.dispatch_form && f.ret.vt == VT_HRESULT && !f.params.empty() &&
               (f.params.back().flags & PARAMFLAG_FRETVAL);
    }
    // Descriptors, parameter names and name lookup all take their count from here, so a parameter
    // position means the same in each of them. The subtraction cannot wrap, as HidesRetval
    // requires at least one parameter.
    static size_t VisibleParams(const FuncEntry& entry) {
        return entry.func->params.size() - (HidesRetval(entry) ? 1 : 0);
    }
    void FillFuncDesc(const FuncEntry& entry, FUNCDESC& desc, Extras& extras) const;
    const FuncEntry* FindFunc(MEMBERID memid) const;
    const VarModel* FindVar(MEMBERID memid) const;
    const std::u16string& HelpFile() const;

    std::atomic<ULONG> refs_{1};
    // A counted reference taken in the constructor. It keeps the library, and through it the
    // model, alive, which is what makes the raw pointers in info_ and funcs_ valid.
    TypeLibObject* lib_;
    const TypeInfoModel* info_;
    UINT index_;
    Side side_;
    TYPEKIND kind_;
    WORD flags_;
    WORD vft_size_;
    // The position in this list is the function index that callers use, inherited members
    // included. On the dispatch side, index 0 is therefore normally a base member and not the
    // type's own first one.
    std::vector<FuncEntry> funcs_;
};

// Owns a share of the immutable model and turns handles and indexes into type objects. Type
// objects are created anew on each request, so asking twice for the same type gives two separate
// objects.
class TypeLibObject final : public ITypeLib {
public:
    explicit TypeLibObject(std::shared_ptr<const TypeLibModel> model) : model_(std::move(model)) {}

    const TypeLibModel& model() const { return *model_; }

    Target Lookup(HREFTYPE href) const {
        Target target;
        // These handles have the top bit set and must be recognized before the test below, which
        // turns away the remaining handles of that form, such as kUnresolvedRef and kNoRef.
        if (href == kWellKnownIUnknown || href == kWellKnownIDispatch) {
            target.hr = S_OK;
            target.info = href == kWellKnownIUnknown ? &WellKnownIUnknown() : &WellKnownIDispatch();
            return target;
        }
        if (href & 0x80000000u) return target;
        // Record offsets are multiples of 0x64 and so of 4, which leaves the two low bits free as
        // a tag. Handle 0x66 is tag 2 with offset 0x64: the interface side of type 1. The same
        // type's untagged handle is 0x64.
        const HREFTYPE tag = href & 3;
        const HREFTYPE offset = href & ~3u;
        if (tag == 1) return LookupImport(href);
        // A handle can come straight from a caller, so both the alignment and the range are
        // checked before it is used as an index. With two types, 0x64 is accepted, while 0x65 goes
        // to the imports and 0xC8 is not found.
        if (tag == 3 || offset % kTypeInfoRecordSize != 0 ||
            offset / kTypeInfoRecordSize >= model_->infos.size())
            return target;
        const UINT index = offset / kTypeInfoRecordSize;
        const TypeInfoModel& info = model_->infos[index];
        // Tag 2 makes sense just for a dual type. For others the lookup fails, so a plain type is
        // not shown under a side it does not have.
        if (tag == kDualInterfaceTag && !IsDual(info)) return target;
        target.hr = S_OK;
        target.info = &info;
        target.index = index;
        target.side = tag == kDualInterfaceTag ? Side::DualInterface
                                               : (IsDual(info) ? Side::DualDispatch : Side::Plain);
        return target;
    }

    HRESULT MakeTypeInfo(const Target& target, ITypeInfo** out) {
        *out = nullptr;
        if (FAILED(target.hr)) return target.hr;
        // The new object starts with a count of 1, which passes to the caller, and its constructor
        // adds a reference to this library. The library object therefore outlives the caller's own
        // Release while type objects remain.
        auto* object = new (std::nothrow) TypeInfoObject(this, target);
        if (!object) return E_OUTOFMEMORY;
        *out = object;
        return S_OK;
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_ITypeLib) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<ITypeLib*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // ITypeLib
    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return UINT(model_->infos.size()); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) return E_INVALIDARG;
        *ppTInfo = nullptr;
        if (index >= model_->infos.size()) return TYPE_E_ELEMENTNOTFOUND;
        // The handle carries no tag, so a dual type comes out as its dispatch side. This agrees
        // with GetTypeInfoType, which reports the stored TKIND_DISPATCH.
        return MakeTypeInfo(Lookup(index * kTypeInfoRecordSize), ppTInfo);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
        if (!pTKind) return E_INVALIDARG;
        if (index >= model_->infos.size()) return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = model_->infos[index].kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
        if (!ppTinfo) return E_INVALIDARG;
        *ppTinfo = nullptr;
        for (UINT i = 0; i < model_->infos.size(); ++i) {
            // The first type with this GUID wins if several share it.
            if (model_->infos[i].guid == guid) return GetTypeInfo(i, ppTinfo);
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override {
        // Allocated with plain new because it has no extra storage, and ReleaseTLibAttr frees it
        // with plain delete. It is not a Holder, so it must not go through FreeDescriptor.
        if (!ppTLibAttr) return E_INVALIDARG;
        *ppTLibAttr = new (std::nothrow) TLIBATTR{model_->guid, model_->lcid, model_->syskind,
                                                  model_->major, model_->minor, model_->libflags};
        return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
        if (ppTComp) *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
        ClearDocumentationOuts(pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
        // -1 stands for the library itself and lower values are refused. The sign is tested before
        // the cast, since -1 converted to size_t would be huge and fail the range check.
        if (index < -1 || (index >= 0 && size_t(index) >= model_->infos.size()))
            return TYPE_E_ELEMENTNOTFOUND;
        const std::u16string& name = index == -1 ? model_->name : model_->infos[index].name;
        const Documentation& doc = index == -1 ? model_->doc : model_->infos[index].doc;
        try {
            FillDocumentation(name, doc, model_->help_file, pBstrName, pBstrDocString,
                              pdwHelpContext, pBstrHelpFile);
        } catch (const std::bad_alloc&) {
            FreeDocumentationOuts(pBstrName, pBstrDocString, pBstrHelpFile);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override;
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo,
                                       MEMBERID* rgMemId, USHORT* pcFound) override;
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

private:
    // Private, so the object cannot live on the stack or be deleted from outside; Release is the
    // way it ends.
    ~TypeLibObject() = default;

    // An unlisted handle gives "element not found", a listed one that cannot be resolved gives
    // "cannot load library". IUnknown and IDispatch are answered from the built-in models, so base
    // chains ending in them resolve without reading another file.
    Target LookupImport(HREFTYPE href) const {
        Target target;
        for (const ImportModel& import : model_->imports) {
            if (import.href != href) continue;
            target.hr = TYPE_E_CANTLOADLIBRARY;  // the library it names is not read
            if (!import.guid_known) return target;
            // The target's index stays at kNotInLibrary, which tells the type object to use native
            // table offsets and no library help file.
            if (import.guid == IID_IDispatch) target.info = &WellKnownIDispatch();
            if (import.guid == IID_IUnknown) target.info = &WellKnownIUnknown();
            if (target.info) target.hr = S_OK;
            return target;
        }
        return target;
    }

    std::atomic<ULONG> refs_{1};
    std::shared_ptr<const TypeLibModel> model_;
};

// ---- TypeInfoObject ----

TypeInfoObject::TypeInfoObject(TypeLibObject* lib, const Target& target)
    : lib_(lib), info_(target.info), index_(target.index), side_(target.side) {
    // Balanced by the Release in the destructor. It is taken before anything else here uses the
    // library.
    lib_->AddRef();
    // Both sides of a dual are stored as TKIND_DISPATCH, so the interface side has to override the
    // kind. Its flags and members stay as stored.
    kind_ = side_ == Side::DualInterface ? TKIND_INTERFACE : info_->kind;
    flags_ = info_->flags;
    const unsigned stored = StoredPointerSize(index_);
    vft_size_ = WORD(NativeOffset(info_->cbSizeVft, stored));
    const bool dispatch_form = side_ == Side::DualDispatch;
    if (dispatch_form) {
        flags_ &= WORD(~TYPEFLAG_FOLEAUTOMATION);
        vft_size_ = WORD(7 * sizeof(void*));  // the table of IDispatch
        // The chain starts with this type, so an ancestor that leads back to it is recognized as a
        // repeat.
        std::vector<const TypeInfoModel*> chain = {info_};
        AppendInherited(*info_, chain);
    }
    // The type's own members come after the inherited ones, which AppendInherited has already
    // added. Moving this loop up would change the function indexes of the dispatch side.
    for (const FuncModel& f : info_->funcs) funcs_.push_back({&f, dispatch_form, stored});
}

TypeInfoObject::~TypeInfoObject() { lib_->Release(); }

// The well-known interfaces are described for this process already.
unsigned TypeInfoObject::StoredPointerSize(UINT index) const {
    return index == kNotInLibrary ? unsigned(sizeof(void*)) : lib_->model().pointer_size;
}

// The dispatch side lists the members of every interface it derives from,
// base first. The chain is followed only as far as the library describes it,
// and each interface of it once.
void TypeInfoObject::AppendInherited(const TypeInfoModel& info,
                                     std::vector<const TypeInfoModel*>& chain) {
    constexpr size_t kMaxChain = 64;
    // The repeat check below already stops cycles; this limit bounds the recursion for a long
    // chain of distinct types. The starting type counts as one, so at most 64 ancestors are
    // followed.
    if (info.impls.empty() || chain.size() > kMaxChain) return;
    // The first implemented type is taken as the base. If it cannot be resolved, the walk ends
    // there and the members found so far are still listed.
    const Target base = lib_->Lookup(info.impls[0].href);
    if (FAILED(base.hr) || (base.info->kind != TKIND_INTERFACE && base.info->kind != TKIND_DISPATCH))
        return;
    // A damaged library may make an interface its own ancestor.
    if (std::find(chain.begin(), chain.end(), base.info) != chain.end()) return;
    chain.push_back(base.info);
    // Recursing before adding the base's own functions gives base-first order: for a type derived
    // from IDispatch, the list is IUnknown's members, then IDispatch's, then the type's own.
    AppendInherited(*base.info, chain);
    const unsigned stored = StoredPointerSize(base.index);
    for (const FuncModel& f : base.info->funcs) funcs_.push_back({&f, true, stored});
}

const std::u16string& TypeInfoObject::HelpFile() const {
    // The function returns a reference, so the empty string must outlive the call; a local one
    // would be destroyed on return.
    static const std::u16string none;
    return index_ == kNotInLibrary ? none : lib_->model().help_file;
}

// Returns the first match, inherited members included. The getter and setter of a property usually
// share one member id, so this finds whichever is stored first; GetFuncIndexOfMemId tells them
// apart by invoke kind.
const TypeInfoObject::FuncEntry* TypeInfoObject::FindFunc(MEMBERID memid) const {
    for (const FuncEntry& entry : funcs_) {
        if (entry.func->memid == memid) return &entry;
    }
    return nullptr;
}

const VarModel* TypeInfoObject::FindVar(MEMBERID memid) const {
    for (const VarModel& var : info_->vars) {
        if (var.memid == memid) return &var;
    }
    return nullptr;
}

HRESULT TypeInfoObject::GetTypeAttr(TYPEATTR** ppTypeAttr) {
    if (!ppTypeAttr) return E_INVALIDARG;
    const LCID lcid = index_ == kNotInLibrary ? 0 : lib_->model().lcid;
    return BuildDescriptor(ppTypeAttr, [&](TYPEATTR& attr, Extras& extras) {
        attr.guid = info_->guid;
        attr.lcid = lcid;
        attr.memidConstructor = MEMBERID_NIL;
        attr.memidDestructor = MEMBERID_NIL;
        // An interface instance is a pointer of this process.
        const bool pointer = kind_ == TKIND_INTERFACE || kind_ == TKIND_DISPATCH;
        attr.cbSizeInstance = pointer ? ULONG(sizeof(void*)) : info_->cbSizeInstance;
        attr.typekind = kind_;
        // Counts inherited members on the dispatch side, so it is the upper limit for GetFuncDesc.
        // cImplTypes below counts just the stored list and leaves out the -1 entry of a dual.
        attr.cFuncs = WORD(funcs_.size());
        attr.cVars = WORD(info_->vars.size());
        attr.cImplTypes = WORD(info_->impls.size());
        attr.cbSizeVft = vft_size_;
        attr.cbAlignment = pointer ? WORD(sizeof(void*)) : info_->cbAlignment;
        attr.wTypeFlags = flags_;
        attr.wMajorVerNum = info_->major;
        attr.wMinorVerNum = info_->minor;
        attr.tdescAlias.vt = VT_EMPTY;
        // The alias target may be a nested type, whose nodes go to extras and are freed by
        // ReleaseTypeAttr.
        if (kind_ == TKIND_ALIAS) FillType(info_->alias, attr.tdescAlias, extras);
    });
}

void TypeInfoObject::FillFuncDesc(const FuncEntry& entry, FUNCDESC& desc, Extras& extras) const {
    const FuncModel& f = *entry.func;
    const size_t visible = VisibleParams(entry);
    desc.memid = f.memid;
    desc.funckind = entry.dispatch_form ? FUNC_DISPATCH : f.funckind;
    desc.invkind = f.invkind;
    desc.callconv = f.callconv;
    desc.cParams = SHORT(visible);
    desc.cParamsOpt = f.cParamsOpt;
    // Uses the entry's own stored size, so inherited and own members land in one consistent
    // numbering: slot 7 reads 56 with 8-byte pointers, whether it was stored as 28 or as 56.
    desc.oVft = SHORT(NativeOffset(f.oVft, entry.stored_pointer_size));
    desc.wFuncFlags = f.wFuncFlags;
    if (HidesRetval(entry)) {
        // The stored parameter is a pointer to where the result goes, so one pointer level is
        // removed: a [retval] of type BSTR* is shown as a BSTR result. If it is not a pointer, or
        // its target is absent, the type is used unchanged.
        const TypeNode& retval = f.params.back().type;
        FillType(retval.vt == VT_PTR && !retval.inner.empty() ? retval.inner[0] : retval,
                 desc.elemdescFunc.tdesc, extras);
    } else if (entry.dispatch_form && f.ret.vt == VT_HRESULT) {
        // A dispatch member whose HRESULT has no retval parameter returns nothing to the caller,
        // since the HRESULT itself is the outcome of the call.
        desc.elemdescFunc.tdesc.vt = VT_VOID;
    } else {
        FillType(f.ret, desc.elemdescFunc.tdesc, extras);
    }
    // Must come before the loop and happen once, as the address of this storage is given out at
    // the end. A hidden retval parameter gets no element.
    extras.params.resize(visible);
    for (size_t i = 0; i < visible; ++i) {
        const ParamModel& param = f.params[i];
        ELEMDESC& elem = extras.params[i];
        FillType(param.type, elem.tdesc, extras);
        elem.paramdesc.wParamFlags = param.flags;
        elem.paramdesc.pparamdescex = nullptr;
        if (param.flags & PARAMFLAG_FHASDEFAULT) {
            // The new element starts zeroed, which makes it a valid VT_EMPTY variant, so cleanup
            // works even if filling it throws. Its address is kept in the parameter and stays
            // valid as more defaults are added.
            PARAMDESCEX& ex = extras.defaults.emplace_back();
            ex.cBytes = sizeof(PARAMDESCEX);
            FillValue(param.default_value, ex.varDefaultValue);
            elem.paramdesc.pparamdescex = &ex;
        }
    }
    desc.lprgelemdescParam = visible ? extras.params.data() : nullptr;
}

HRESULT TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
    if (!ppFuncDesc) return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
    return BuildDescriptor(ppFuncDesc, [&](FUNCDESC& desc, Extras& extras) {
        FillFuncDesc(funcs_[index], desc, extras);
    });
}

HRESULT TypeInfoObject::GetVarDesc(UINT index, VARDESC** ppVarDesc) {
    if (!ppVarDesc) return E_INVALIDARG;
    *ppVarDesc = nullptr;
    if (index >= info_->vars.size()) return TYPE_E_ELEMENTNOTFOUND;
    const VarModel& var = info_->vars[index];
    return BuildDescriptor(ppVarDesc, [&](VARDESC& desc, Extras& extras) {
        desc.memid = var.memid;
        desc.varkind = var.varkind;
        desc.wVarFlags = var.wVarFlags;
        FillType(var.type, desc.elemdescVar.tdesc, extras);
        // lpvarValue and oInst share a union, so varkind decides which is written and which the
        // caller may read. Writing both would overwrite the pointer with an offset.
        if (var.varkind == VAR_CONST) {
            // The constant lives in the descriptor's own storage, so the caller releases it
            // through ReleaseVarDesc and must not clear it separately.
            VARIANT& value = extras.values.emplace_back();
            VariantInit(&value);
            FillValue(var.value, value);
            desc.lpvarValue = &value;
        } else {
            desc.oInst = var.oInst;
        }
    });
}

HRESULT TypeInfoObject::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                 UINT* pcNames) {
    // A null array is accepted together with a maximum of 0; the call then just checks that the
    // member exists and reports 0 names.
    if (!pcNames || (!rgBstrNames && cMaxNames > 0)) return E_INVALIDARG;
    *pcNames = 0;
    std::vector<const std::u16string*> names;
    if (const FuncEntry* entry = FindFunc(memid)) {
        names.push_back(&entry->func->name);
        const size_t visible = VisibleParams(*entry);
        // Stops at the first unnamed parameter, because a caller matches names to parameters by
        // position. With parameters "a", unnamed and "c", the result is the function name and "a";
        // skipping the gap would make "c" look like the second.
        for (size_t i = 0; i < visible && entry->func->params[i].has_name; ++i)
            names.push_back(&entry->func->params[i].name);
    } else if (const VarModel* var = FindVar(memid)) {
        names.push_back(&var->name);
    } else {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    UINT count = 0;
    // Names beyond cMaxNames are left out without an error: for three names and a maximum of 2,
    // the count is 2 and the result S_OK.
    for (; count < cMaxNames && count < names.size(); ++count) {
        rgBstrNames[count] = SysAllocStringLen(names[count]->data(), UINT(names[count]->size()));
        if (!rgBstrNames[count]) {
            while (count > 0) SysFreeString(rgBstrNames[--count]);
            return E_OUTOFMEMORY;
        }
    }
    *pcNames = count;
    return S_OK;
}

HRESULT TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
    if (!pRefType) return E_INVALIDARG;
    // -1: the other side of a dual interface.
    if (index == UINT(-1)) {
        // The handle is this type's own offset with the tag switched. For type 3 (offset 0x12C),
        // the dispatch side gives 0x12E and the interface side gives 0x12C, so asking twice leads
        // back to the starting side. Plain types have no other side.
        if (side_ == Side::Plain) return TYPE_E_ELEMENTNOTFOUND;
        *pRefType = index_ * kTypeInfoRecordSize |
                    (side_ == Side::DualDispatch ? kDualInterfaceTag : 0);
        return S_OK;
    }
    if (index >= info_->impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = info_->impls[index].href;
    return S_OK;
}

HRESULT TypeInfoObject::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
    if (!pImplTypeFlags) return E_INVALIDARG;
    *pImplTypeFlags = 0;
    if (index >= info_->impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = info_->impls[index].flags;
    return S_OK;
}

HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
    if (!rgszNames || !pMemId || cNames == 0) return E_INVALIDARG;
    // MEMBERID_NIL marks a name that was not resolved. Filling the whole array first means that a
    // partial or failed lookup leaves no stale ids.
    for (UINT i = 0; i < cNames; ++i) pMemId[i] = MEMBERID_NIL;
    if (!rgszNames[0]) return E_INVALIDARG;
    for (const FuncEntry& entry : funcs_) {
        // The first function with this name decides the result, and inherited members come first.
        // Later functions of the same name are not tried, even when a parameter name is unknown
        // here.
        if (!SameName(entry.func->name, rgszNames[0])) continue;
        pMemId[0] = entry.func->memid;
        HRESULT hr = S_OK;
        const size_t visible = VisibleParams(entry);
        for (UINT n = 1; n < cNames; ++n) {
            // A parameter's id is its position: the third parameter gets 2. A null name matches
            // nothing and stays at MEMBERID_NIL. A hidden retval parameter cannot be found, as the
            // loop stops before it.
            for (size_t p = 0; p < visible && rgszNames[n]; ++p) {
                if (SameName(entry.func->params[p].name, rgszNames[n])) pMemId[n] = MEMBERID(p);
            }
            // The remaining names are still looked up, so the caller receives the ids that were
            // found together with DISP_E_UNKNOWNNAME.
            if (pMemId[n] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    for (const VarModel& var : info_->vars) {
        if (!SameName(var.name, rgszNames[0])) continue;
        pMemId[0] = var.memid;
        // A variable has no parameters, so any further name is unknown, but the id of the variable
        // itself is already stored.
        return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT TypeInfoObject::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                         DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    ClearDocumentationOuts(pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
    const std::u16string* name = nullptr;
    const Documentation* doc = nullptr;
    // MEMBERID_NIL asks about the type itself, so it must be handled before the member searches.
    if (memid == MEMBERID_NIL) {
        name = &info_->name;
        doc = &info_->doc;
    } else if (const FuncEntry* entry = FindFunc(memid)) {
        name = &entry->func->name;
        doc = &entry->func->doc;
    } else if (const VarModel* var = FindVar(memid)) {
        name = &var->name;
        doc = &var->doc;
    } else {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    try {
        FillDocumentation(*name, *doc, HelpFile(), pBstrName, pBstrDocString, pdwHelpContext,
                          pBstrHelpFile);
    } catch (const std::bad_alloc&) {
        FreeDocumentationOuts(pBstrName, pBstrDocString, pBstrHelpFile);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TypeInfoObject::GetDocumentation2(MEMBERID memid, LCID, BSTR* pbstrHelpString,
                                          DWORD* pdwHelpStringContext,
                                          BSTR* pbstrHelpStringDll) {
    // Cleared before the lookup, so an unknown member id leaves empty results. The help string DLL
    // stays null in all cases, as the model does not record one, and the locale argument is
    // ignored.
    if (pbstrHelpString) *pbstrHelpString = nullptr;
    if (pdwHelpStringContext) *pdwHelpStringContext = 0;
    if (pbstrHelpStringDll) *pbstrHelpStringDll = nullptr;
    const Documentation* doc = nullptr;
    if (memid == MEMBERID_NIL)
        doc = &info_->doc;
    else if (const FuncEntry* entry = FindFunc(memid))
        doc = &entry->func->doc;
    else if (const VarModel* var = FindVar(memid))
        doc = &var->doc;
    else
        return TYPE_E_ELEMENTNOTFOUND;
    if (pdwHelpStringContext) *pdwHelpStringContext = doc->help_string_context;
    if (pbstrHelpString && doc->has_help_string) {
        *pbstrHelpString = SysAllocStringLen(doc->help_string.data(), UINT(doc->help_string.size()));
        // This is the one allocation in the method, so there is nothing else to free; the string
        // pointer is already null.
        if (!*pbstrHelpString) return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_INVALIDARG;
    // Lookup decides what the handle means, including the other side of a dual and the built-in
    // types. MakeTypeInfo passes on a failed target's error and leaves the out-pointer null.
    return lib_->MakeTypeInfo(lib_->Lookup(hRefType), ppTInfo);
}

HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    if (ppTLib) *ppTLib = nullptr;
    // The well-known interfaces belong to a library this layer does not load.
    if (index_ == kNotInLibrary) return E_NOTIMPL;
    if (pIndex) *pIndex = index_;
    if (ppTLib) {
        // The caller receives its own reference and must release it. Either output may be null, so
        // a caller can ask for the index alone.
        lib_->AddRef();
        *ppTLib = lib_;
    }
    return S_OK;
}

HRESULT TypeInfoObject::GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind,
                                            UINT* pFuncIndex) {
    if (!pFuncIndex) return E_INVALIDARG;
    for (UINT i = 0; i < funcs_.size(); ++i) {
        // The invoke kind is compared for equality and not as a mask, which picks the getter or
        // the setter among entries with one member id. The index found is valid for GetFuncDesc on
        // this same side.
        if (funcs_[i].func->memid == memid && funcs_[i].func->invkind == invKind) {
            *pFuncIndex = i;
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfoObject::GetVarIndexOfMemId(MEMBERID memid, UINT* pVarIndex) {
    if (!pVarIndex) return E_INVALIDARG;
    for (UINT i = 0; i < info_->vars.size(); ++i) {
        if (info_->vars[i].memid == memid) {
            *pVarIndex = i;
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

// ---- TypeLibObject name search ----

// The stored spelling of a type or member name that equals `name`, ignoring case.
const std::u16string* MatchInType(const TypeInfoModel& info, LPCOLESTR name, MEMBERID* memid) {
    *memid = MEMBERID_NIL;
    // The type's name is tried before its members. A match leaves the id at MEMBERID_NIL, which
    // tells the caller that the type itself was found.
    if (SameName(info.name, name)) return &info.name;
    // Searches the stored members and not a type object's list, so inherited members do not match
    // here. The id is written before the comparison and reset to MEMBERID_NIL if nothing matches.
    for (const FuncModel& f : info.funcs) {
        *memid = f.memid;
        if (SameName(f.name, name)) return &f.name;
    }
    for (const VarModel& v : info.vars) {
        *memid = v.memid;
        if (SameName(v.name, name)) return &v.name;
    }
    *memid = MEMBERID_NIL;
    return nullptr;
}

HRESULT TypeLibObject::IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) {
    if (!szNameBuf || !pfName) return E_INVALIDARG;
    *pfName = FALSE;
    // The first match in library order supplies the spelling. Finding none is not an error: the
    // result is S_OK with FALSE, and the buffer is unchanged.
    for (const TypeInfoModel& info : model_->infos) {
        MEMBERID memid;
        if (const std::u16string* stored = MatchInType(info, szNameBuf, &memid)) {
            // The caller's buffer receives the stored spelling of the part
            // that matched: as long as the caller's string, as a stored name
            // holding a NUL matches only up to it.
            const size_t length = std::char_traits<char16_t>::length(szNameBuf);
            // No terminator is written. SameName has already required equal lengths, so the
            // caller's own terminator stays right behind the copied text: "getitem" may become
            // "GetItem" in place.
            std::copy_n(stored->begin(), std::min(length, stored->size()), szNameBuf);
            *pfName = TRUE;
            return S_OK;
        }
    }
    return S_OK;
}

HRESULT TypeLibObject::FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo,
                                MEMBERID* rgMemId, USHORT* pcFound) {
    if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
    // On entry this is the number of slots in both output arrays, on return the number filled.
    // With 0 the loop does not run and the call succeeds with nothing found.
    const USHORT wanted = *pcFound;
    USHORT found = 0;
    for (UINT i = 0; i < model_->infos.size() && found < wanted; ++i) {
        MEMBERID memid;
        // A type contributes at most one result, its first match, even if several of its members
        // have the name.
        if (!MatchInType(model_->infos[i], szNameBuf, &memid)) continue;
        const HRESULT hr = GetTypeInfo(i, &ppTInfo[found]);
        // Gives back the objects already stored, since the caller is told that the count is 0 and
        // would not release them.
        if (FAILED(hr)) {
            while (found > 0) ppTInfo[--found]->Release();
            *pcFound = 0;
            return hr;
        }
        rgMemId[found++] = memid;
    }
    *pcFound = found;
    return S_OK;
}

}  // namespace

// The object starts with a count of 1, which belongs to the caller. It shares ownership of the
// model, so the caller may drop its own pointer to it. out must not be null.
HRESULT CreateTypeLibObject(std::shared_ptr<const TypeLibModel> model, ITypeLib** out) {
    *out = new (std::nothrow) TypeLibObject(std::move(model));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kerf::typelib
