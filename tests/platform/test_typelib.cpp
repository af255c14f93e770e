// The type-library layer: libraries compiled by the IDL compiler from
// data/typelib_sample.idl are read back and compared with the IDL member by
// member; damaged files must fail cleanly; registration writes and removes
// the registry entries.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kerf_platform.h"
#include "media_fixtures.h"
#ifndef _WIN32
#include "registry_sandbox.h"
#endif

namespace {

// These three ids differ only in their last byte: 0x11 for the library, 0x12 for ISample, 0x15 for
// the coclass. They are compared with the ids stored in the compiled sample, so a change in the
// IDL has to be repeated here.
constexpr GUID kLibId = {
    0x8B1C6E2A, 0x5D3F, 0x4A7B, {0x9E, 0x10, 0x2C, 0x4D, 0x6F, 0x8A, 0x0B, 0x11}};
constexpr GUID kSampleIid = {
    0x8B1C6E2A, 0x5D3F, 0x4A7B, {0x9E, 0x10, 0x2C, 0x4D, 0x6F, 0x8A, 0x0B, 0x12}};
constexpr GUID kClsid = {
    0x8B1C6E2A, 0x5D3F, 0x4A7B, {0x9E, 0x10, 0x2C, 0x4D, 0x6F, 0x8A, 0x0B, 0x15}};
// Text spellings used to build registry key names. The first two repeat kLibId and kSampleIid and
// must change together with them; the ids ending in 13 and 14 exist here as text only.
const WCHAR kLibIdText[] = KERF_WIDE("{8B1C6E2A-5D3F-4A7B-9E10-2C4D6F8A0B11}");
const WCHAR kSampleIidText[] = KERF_WIDE("{8B1C6E2A-5D3F-4A7B-9E10-2C4D6F8A0B12}");
const WCHAR kEventsIidText[] = KERF_WIDE("{8B1C6E2A-5D3F-4A7B-9E10-2C4D6F8A0B13}");
const WCHAR kPrivateIidText[] = KERF_WIDE("{8B1C6E2A-5D3F-4A7B-9E10-2C4D6F8A0B14}");

// Widens char by char without decoding any encoding, so it suits the ASCII paths used here and not
// UTF-8 text.
kerf::WideString Wide(const std::string& s) { return kerf::WideString(s.begin(), s.end()); }

// The counterpart of Wide: stops at the first zero and cuts each unit to a char. A null pointer
// gives an empty string, so a null BSTR compares like an empty one.
std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(char(*s));
    return out;
}

// The argument is "win32" or "win64" and becomes part of the file name: "win32" gives
// typelib_sample_win32.tlb in the test data directory.
std::string SamplePath(const std::string& syskind) {
    return std::string(KERF_TEST_TYPELIB_DIR) + "/typelib_sample_" + syskind + ".tlb";
}

// Marked as possibly unused because its callers are compiled only outside Windows. A file that
// cannot be opened gives an empty vector rather than an error, which is why the callers assert on
// the size before they index into the bytes.
[[maybe_unused]] std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Takes a BSTR and frees it.
std::string Take(BSTR s) {
    // The text has to be copied before the string is freed. SysFreeString accepts null, so taking
    // a null BSTR is allowed and gives "".
    std::string out = Narrow(s);
    SysFreeString(s);
    return out;
}

// A COM reference released at scope end.
template <class T>
class Ref {
public:
    Ref() = default;
    // Copying is deleted below because two owners of one pointer would release it twice; moving
    // keeps a single owner.
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // The source is set to null so that its destructor does not release the reference that has
    // just moved here.
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    // After the swap the old reference sits in the other object and is released when that one is
    // reset or destroyed, not at the assignment itself.
    Ref& operator=(Ref&& other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    // For passing to calls that return a reference through a pointer. The held reference is
    // released first, since the callee overwrites the pointer and the old one would leak; as a
    // result, calling out() empties the Ref even if the call then fails.
    T** out() {
        reset();
        return &p_;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    // Explicit, so it works in conditions and ASSERT_TRUE but does not turn a Ref silently into a
    // number.
    explicit operator bool() const { return p_ != nullptr; }
    // Setting the pointer to null after the release makes a second reset, or the destructor after
    // a reset, do nothing.
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// REGKIND_NONE keeps the load from writing to the registry. A result other than the expected one
// is recorded without stopping the test, so callers must check that the returned Ref is set before
// they use it.
Ref<ITypeLib> Load(const std::string& path, HRESULT expected = S_OK) {
    Ref<ITypeLib> lib;
    EXPECT_EQ(LoadTypeLibEx(Wide(path).c_str(), REGKIND_NONE, lib.out()), expected) << path;
    return lib;
}

// Asking with the id of a dual interface yields its dispatch side; the table side is reached from
// there through GetRefTypeOfImplType(-1). The check is EXPECT because a fatal gtest assertion
// cannot be used in a function that returns a value.
Ref<ITypeInfo> InfoOf(ITypeLib* lib, REFGUID guid) {
    Ref<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(guid, info.out()), S_OK);
    return info;
}

// With MEMBERID_NIL the call describes the type itself, otherwise the member with that id.
std::string NameOf(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
    BSTR name = nullptr;
    EXPECT_EQ(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr), S_OK);
    return Take(name);
}

// A missing doc string is written as "(none)", which keeps it distinct from one that is present
// but empty.
std::string DocOf(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
    BSTR doc = nullptr;
    EXPECT_EQ(info->GetDocumentation(memid, nullptr, &doc, nullptr, nullptr), S_OK);
    return doc ? Take(doc) : "(none)";
}

// A type as text: "I4", "PTR(BSTR)", "USERDEFINED".
std::string TypeText(const TYPEDESC& t) {
    // Builds the text by recursion over pointers: a VT_PTR whose target is VT_BSTR becomes
    // "PTR(BSTR)". A kind without a case shows its number, so VT_BOOL reads "vt11" and a mismatch
    // still prints something useful.
    switch (t.vt) {
        case VT_PTR: return "PTR(" + TypeText(*t.lptdesc) + ")";
        case VT_VOID: return "VOID";
        case VT_HRESULT: return "HRESULT";
        case VT_I4: return "I4";
        case VT_R8: return "R8";
        case VT_BSTR: return "BSTR";
        case VT_UNKNOWN: return "UNKNOWN";
        case VT_USERDEFINED: return "USERDEFINED";
        case VT_UI4: return "UI4";
        case VT_UINT: return "UINT";
        default: return "vt" + std::to_string(t.vt);
    }
}

// One expected parameter. The type is in TypeText's notation, and a null name means that the name
// is not checked.
struct ParamRow {
    const char* name;
    const char* type;
    USHORT flags;
};

// One expected member; result and doc use the notation of TypeText and DocOf, including "(none)".
// The pointers are not owned and must refer to string literals, because rows are copied and
// returned by value.
struct MemberRow {
    MEMBERID memid;
    const char* name;
    INVOKEKIND invkind;
    const char* result;
    std::vector<ParamRow> params;
    const char* doc;
};

// What one FUNCDESC and its names say, in the rows' terms.
void ExpectMember(ITypeInfo* info, UINT index, const MemberRow& row, FUNCKIND funckind) {
    // Adds the member name to failures reported below, which would otherwise show just a position.
    SCOPED_TRACE(row.name);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(index, &f), S_OK);
    EXPECT_EQ(f->memid, row.memid);
    EXPECT_EQ(f->invkind, row.invkind);
    EXPECT_EQ(f->funckind, funckind);
    EXPECT_EQ(f->callconv, CC_STDCALL);
    EXPECT_EQ(TypeText(f->elemdescFunc.tdesc), row.result);
    // Fatal, because the loop below indexes the descriptor's parameter array by the row's size.
    ASSERT_EQ(f->cParams, SHORT(row.params.size()));
    // Room for the member name and up to seven parameter names; a row with more parameters needs a
    // larger array.
    BSTR names[8] = {};
    UINT count = 0;
    // Names are looked up by member id, not by function index. The put and the get of Label share
    // id 14, so both rows receive the same list of names.
    ASSERT_EQ(info->GetNames(row.memid, names, 8, &count), S_OK);
    ASSERT_GE(count, 1u);
    // Take frees this first string; the parameter names stay allocated until the loop further
    // down.
    EXPECT_EQ(Take(names[0]), row.name);
    for (size_t p = 0; p < row.params.size(); ++p) {
        EXPECT_EQ(TypeText(f->lprgelemdescParam[p].tdesc), row.params[p].type) << p;
        EXPECT_EQ(f->lprgelemdescParam[p].paramdesc.wParamFlags, row.params[p].flags) << p;
        // Position 0 of the list is the member itself, so parameter p has its name at p + 1. For
        // Seek, Position is at 1, Mode at 2 and Delta at 3.
        if (row.params[p].name) {
            ASSERT_LT(p + 1, count);
            EXPECT_EQ(Narrow(names[p + 1]), row.params[p].name);
        }
    }
    // Starts at 1 because Take has already freed the first name. It runs to count rather than to
    // the number of rows, so names that had no check are freed as well.
    for (UINT n = 1; n < count; ++n) SysFreeString(names[n]);
    EXPECT_EQ(DocOf(info, row.memid), row.doc);
    // The descriptor belongs to the type info and goes back through this call, after the last use
    // of f.
    info->ReleaseFuncDesc(f);
}

// The members of ISample as the IDL declares them (the interface side).
std::vector<MemberRow> SampleMembersAsDeclared() {
    // An optional parameter with a default carries three flags together; the test compares the
    // whole flag word, so a missing or an extra flag fails.
    constexpr USHORT in = PARAMFLAG_FIN, out_retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
    constexpr USHORT in_default = PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
    // The order is significant: row i is compared with function i on the table side and with
    // function 7 + i on the dispatch side. That is why the put of Label stands before its get.
    return {
        {1, "Open", INVOKE_FUNC, "HRESULT", {{"FileIn", "BSTR", in}}, "Opens a file"},
        {2, "Attach", INVOKE_FUNC, "HRESULT", {{"newVal", "UNKNOWN", in}}, "(none)"},
        {4, "Close", INVOKE_FUNC, "HRESULT", {}, "(none)"},
        {5, "Seek", INVOKE_FUNC, "HRESULT",
         {{"Position", "R8", in}, {"Mode", "I4", in_default}, {"Delta", "I4", in_default}},
         "(none)"},
        {11, "Progress", INVOKE_PROPERTYGET, "HRESULT", {{"pVal", "PTR(I4)", out_retval}},
         "(none)"},
        {13, "Format", INVOKE_PROPERTYGET, "HRESULT", {{"pVal", "PTR(BSTR)", out_retval}},
         "Container name"},
        // The value parameter of a property put carries no name.
        {14, "Label", INVOKE_PROPERTYPUT, "HRESULT", {{nullptr, "BSTR", in}}, "(none)"},
        {14, "Label", INVOKE_PROPERTYGET, "HRESULT", {{nullptr, "PTR(BSTR)", out_retval}},
         "(none)"},
    };
}

// The same members on the dispatch side: the HRESULT is gone and an
// [out, retval] parameter has become the result.
std::vector<MemberRow> SampleMembersAsDispatched() {
    std::vector<MemberRow> rows = SampleMembersAsDeclared();
    for (MemberRow& row : rows) {
        // The result for members without a return parameter; the branch below replaces it for the
        // property gets.
        row.result = "VOID";
        // The empty check comes first because Close has no parameters and back() on an empty
        // vector is undefined.
        if (!row.params.empty() && (row.params.back().flags & PARAMFLAG_FRETVAL)) {
            const std::string pointee = row.params.back().type;
            // The row stores a bare pointer, so the result must be a literal and cannot be cut out
            // of the "PTR(...)" text. Id 11 is the one I4 result; the others with a return
            // parameter are BSTR.
            row.result = row.memid == 11 ? "I4" : "BSTR";
            // Ties the literal chosen above to the declared type: for id 11, "PTR(" + "I4" + ")"
            // must equal "PTR(I4)". A new property of another type fails here until the choice is
            // extended.
            EXPECT_EQ(pointee, std::string("PTR(") + row.result + ")");
            // The parameter has become the result, so Progress is expected with no parameters on
            // the dispatch side.
            row.params.pop_back();
        }
    }
    return rows;
}

// Table offsets are those of this process, whatever the library was built for.
constexpr unsigned kSlot = sizeof(void*);

class TypeLibSample : public testing::TestWithParam<const char*> {
protected:
    std::string syskind() const { return GetParam(); }
    // Whether the sizes of a library of this system kind are checked: ours
    // gives every library the slot and pointer size of the process. Wine
    // gives a library of the other kind its own sizes in some places (the
    // table size of a 32-bit library in a 64-bit process, the instance size
    // and alignment of a 64-bit library in a 32-bit one) and the process's
    // in others, so there the sizes are ours only.
    bool ChecksSizes() const {
#ifdef _WIN32
        // On Windows the sizes are compared only when the library's system kind has the pointer
        // size of the running process.
        return syskind() == (sizeof(void*) == 8 ? "win64" : "win32");
#else
        return true;
#endif
    }
};

// The tests of this fixture run twice, once per library file, and take the system kind from the
// parameter.
INSTANTIATE_TEST_SUITE_P(SysKinds, TypeLibSample, testing::Values("win32", "win64"));

TEST_P(TypeLibSample, LibraryAttributesMatchTheIdl) {
    Ref<ITypeLib> lib = Load(SamplePath(syskind()));
    ASSERT_TRUE(lib);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kLibId);
    EXPECT_EQ(attr->lcid, 0u);
    EXPECT_EQ(attr->syskind, syskind() == "win64" ? SYS_WIN64 : SYS_WIN32);
    EXPECT_EQ(attr->wMajorVerNum, 2);
    EXPECT_EQ(attr->wMinorVerNum, 5);
    EXPECT_EQ(attr->wLibFlags, LIBFLAG_FHASDISKIMAGE);
    // The attribute block is owned by the library and must be handed back to it, so it is read in
    // full before this point.
    lib->ReleaseTLibAttr(attr);

    BSTR name = nullptr, doc = nullptr, help_file = nullptr;
    // Starts at a value the library does not hold, which shows that the call really stored the 0
    // expected below.
    DWORD context = 99;
    // Index -1 stands for the library itself; indexes from 0 up stand for its types.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, &context, &help_file), S_OK);
    EXPECT_EQ(Take(name), "SampleLib");
    EXPECT_EQ(Take(doc), "Sample 2.5 Type Library");
    EXPECT_EQ(context, 0u);
    // The library names no help file, so the pointer stays null and there is nothing to free.
    EXPECT_EQ(help_file, nullptr);

    // Declaration order; the dual interface counts as a dispatch interface.
    const std::vector<std::pair<const char*, TYPEKIND>> types = {{"SampleMode", TKIND_ENUM},
                                                                 {"ISample", TKIND_DISPATCH},
                                                                 {"ISampleEvents", TKIND_INTERFACE},
                                                                 {"IPrivate", TKIND_INTERFACE},
                                                                 {"CSample", TKIND_COCLASS}};
    // Fatal, since the loop takes its indexes from the expected list and needs both to have the
    // same length.
    ASSERT_EQ(lib->GetTypeInfoCount(), types.size());
    for (UINT i = 0; i < types.size(); ++i) {
        TYPEKIND kind;
        ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, types[i].second) << i;
        ASSERT_EQ(lib->GetDocumentation(INT(i), &name, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(Take(name), types[i].first);
    }
    TYPEKIND kind;
    Ref<ITypeInfo> none;
    // The type count, 5, is the first index out of range and so catches an off-by-one check.
    EXPECT_EQ(lib->GetTypeInfoType(UINT(types.size()), &kind), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetTypeInfo(UINT(types.size()), none.out()), TYPE_E_ELEMENTNOTFOUND);
    // IDispatch is the base of ISample but is not defined in this library, so looking it up by id
    // must not find it.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IDispatch, none.out()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_FALSE(none);
}

TEST_P(TypeLibSample, CoclassListsItsInterfacesWithTheirRoles) {
    Ref<ITypeLib> lib = Load(SamplePath(syskind()));
    ASSERT_TRUE(lib);
    Ref<ITypeInfo> coclass = InfoOf(lib.get(), kClsid);
    ASSERT_TRUE(coclass);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->guid, kClsid);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(attr->cFuncs, 0);
    // Fatal because the loop below reads three interface entries.
    ASSERT_EQ(attr->cImplTypes, 3);
    coclass->ReleaseTypeAttr(attr);
    EXPECT_EQ(NameOf(coclass.get()), "CSample");
    EXPECT_EQ(DocOf(coclass.get()), "Sample Class");

    // Entries in the coclass's own order. Default together with source marks the interface on
    // which the class raises its events. ISample is expected as a dispatch type because a
    // reference to a dual interface leads to its dispatch side.
    const struct {
        const char* name;
        INT flags;
        TYPEKIND kind;
    } rows[] = {{"ISample", IMPLTYPEFLAG_FDEFAULT, TKIND_DISPATCH},
                {"ISampleEvents", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, TKIND_INTERFACE},
                {"IPrivate", 0, TKIND_INTERFACE}};
    for (UINT i = 0; i < 3; ++i) {
        HREFTYPE href = 0;
        // Not a valid flag set, so the 0 expected for IPrivate must have been written by the call.
        INT flags = -1;
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &href), S_OK);
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        EXPECT_EQ(flags, rows[i].flags) << i;
        Ref<ITypeInfo> implemented;
        ASSERT_EQ(coclass->GetRefTypeInfo(href, implemented.out()), S_OK);
        EXPECT_EQ(NameOf(implemented.get()), rows[i].name);
        // GetTypeKind belongs to ITypeInfo2, so it needs a second interface pointer with a
        // reference of its own.
        Ref<ITypeInfo2> info2;
        ASSERT_EQ(
            implemented->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(info2.out())),
            S_OK);
        TYPEKIND kind;
        ASSERT_EQ(info2->GetTypeKind(&kind), S_OK);
        EXPECT_EQ(kind, rows[i].kind);
    }
    HREFTYPE href;
    INT flags;
    EXPECT_EQ(coclass->GetRefTypeOfImplType(3, &href), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(coclass->GetImplTypeFlags(3, &flags), TYPE_E_ELEMENTNOTFOUND);
    // On a dual interface index -1 asks for the other side. A coclass has no other side, so here
    // it is just an index that does not exist.
    EXPECT_EQ(coclass->GetRefTypeOfImplType(UINT(-1), &href), TYPE_E_ELEMENTNOTFOUND);
}

TEST_P(TypeLibSample, DualInterfaceDispatchSideShowsInheritedAndConvertedMembers) {
    Ref<ITypeLib> lib = Load(SamplePath(syskind()));
    ASSERT_TRUE(lib);
    Ref<ITypeInfo> info = InfoOf(lib.get(), kSampleIid);
    ASSERT_TRUE(info);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr->guid, kSampleIid);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE);
    // Seven inherited functions, three from IUnknown and four from IDispatch, and the eight rows
    // of ISample.
    EXPECT_EQ(attr->cFuncs, 7 + 8);
    EXPECT_EQ(attr->cVars, 0);
    EXPECT_EQ(attr->cImplTypes, 1);
    // Although 15 functions are listed, the dispatch side has just the IDispatch table: 7 slots,
    // which is 56 bytes with 8-byte pointers.
    EXPECT_EQ(attr->cbSizeVft, 7 * kSlot);
    if (ChecksSizes()) {
        EXPECT_EQ(attr->cbSizeInstance, kSlot);
        EXPECT_EQ(attr->cbAlignment, kSlot);
    }
    info->ReleaseTypeAttr(attr);
    EXPECT_EQ(NameOf(info.get()), "ISample");
    EXPECT_EQ(DocOf(info.get()), "ISample Interface");

    Ref<ITypeInfo2> info2;
    ASSERT_EQ(info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(info2.out())), S_OK);
    ULONG flags = 0;
    ASSERT_EQ(info2->GetTypeFlags(&flags), S_OK);
#ifndef _WIN32
    // Wine's GetTypeFlags adds TYPEFLAG_FOLEAUTOMATION here, which its own
    // GetTypeAttr leaves out on the dispatch side; ours gives both alike.
    EXPECT_EQ(flags, ULONG(TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE));
#endif

    // In table order, so the position in this list gives the slot checked below.
    const char* inherited[] = {"QueryInterface", "AddRef",        "Release", "GetTypeInfoCount",
                               "GetTypeInfo",    "GetIDsOfNames", "Invoke"};
    for (UINT i = 0; i < 7; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
        EXPECT_EQ(NameOf(info.get(), f->memid), inherited[i]);
        EXPECT_EQ(f->funckind, FUNC_DISPATCH);
        EXPECT_EQ(f->wFuncFlags, FUNCFLAG_FRESTRICTED);
        // Offsets are in bytes: Invoke, the last at index 6, is at 48 with 8-byte pointers and at
        // 24 with 4-byte ones.
        EXPECT_EQ(f->oVft, SHORT(i * kSlot));
        info->ReleaseFuncDesc(f);
    }
    const std::vector<MemberRow> rows = SampleMembersAsDispatched();
    // ISample's own members follow the seven inherited ones, so row 0, Open, is function 7.
    for (UINT i = 0; i < rows.size(); ++i) ExpectMember(info.get(), 7 + i, rows[i], FUNC_DISPATCH);
    FUNCDESC* f = nullptr;
    // Index 15, one past the last function.
    EXPECT_EQ(info->GetFuncDesc(7 + UINT(rows.size()), &f), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(f, nullptr);

    // The base is IDispatch of the standard library, known by name.
    HREFTYPE base = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &base), S_OK);
    Ref<ITypeInfo> dispatch;
    ASSERT_EQ(info->GetRefTypeInfo(base, dispatch.out()), S_OK);
    EXPECT_EQ(NameOf(dispatch.get()), "IDispatch");
    ASSERT_EQ(dispatch->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IDispatch);
    dispatch->ReleaseTypeAttr(attr);

    Ref<ITypeLib> container;
    UINT index = 99;
    ASSERT_EQ(info->GetContainingTypeLib(container.out(), &index), S_OK);
    // The very same object is expected, not another instance loaded from the same file.
    EXPECT_EQ(container.get(), lib.get());
    // ISample is the second type declared, after SampleMode.
    EXPECT_EQ(index, 1u);
}

TEST_P(TypeLibSample, DualInterfaceTableSideKeepsTheDeclaredMembers) {
    Ref<ITypeLib> lib = Load(SamplePath(syskind()));
    ASSERT_TRUE(lib);
    Ref<ITypeInfo> dispatch_side = InfoOf(lib.get(), kSampleIid);
    ASSERT_TRUE(dispatch_side);
    HREFTYPE href = 0;
    // Index -1 asks a dual interface for its other side. The handle that comes back has a meaning
    // only for the type info that gave it, so it is resolved through dispatch_side.
    ASSERT_EQ(dispatch_side->GetRefTypeOfImplType(UINT(-1), &href), S_OK);
    Ref<ITypeInfo> info;
    ASSERT_EQ(dispatch_side->GetRefTypeInfo(href, info.out()), S_OK);

    const std::vector<MemberRow> rows = SampleMembersAsDeclared();
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr->guid, kSampleIid);
    // Unlike the dispatch side, this side also reports the OLE automation flag.
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    // Inherited functions are not listed on this side, which gives 8 here against 15 on the
    // dispatch side.
    EXPECT_EQ(attr->cFuncs, rows.size());
    if (ChecksSizes()) {
        // The table size does count the inherited slots: (7 + 8) * 8 = 120 bytes with 8-byte
        // pointers.
        EXPECT_EQ(attr->cbSizeVft, (7 + rows.size()) * kSlot);
    }
    info->ReleaseTypeAttr(attr);

    for (UINT i = 0; i < rows.size(); ++i) {
        // ExpectMember releases the descriptor it fetched, so the offset check below fetches it
        // once more.
        ExpectMember(info.get(), i, rows[i], FUNC_PUREVIRTUAL);
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
        // Indexes start at 0 while slots start after the seven inherited ones: Open, at index 0,
        // has offset 56 with 8-byte pointers.
        EXPECT_EQ(f->oVft, SHORT((7 + i) * kSlot)) << rows[i].name;
        info->ReleaseFuncDesc(f);
    }
    // Its other side is the dispatch side again, and its base is IDispatch too.
    ASSERT_EQ(info->GetRefTypeOfImplType(UINT(-1), &href), S_OK);
    Ref<ITypeInfo> other;
    ASSERT_EQ(info->GetRefTypeInfo(href, other.out()), S_OK);
    ASSERT_EQ(other->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    other->ReleaseTypeAttr(attr);
    // Index 0 is the base type here, as on the dispatch side.
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &href), S_OK);
    Ref<ITypeInfo> base;
    ASSERT_EQ(info->GetRefTypeInfo(href, base.out()), S_OK);
    EXPECT_EQ(NameOf(base.get()), "IDispatch");
}

TEST_P(TypeLibSample, DefaultValuesAndEnumConstantsKeepTheirValues) {
    Ref<ITypeLib> lib = Load(SamplePath(syskind()));
    ASSERT_TRUE(lib);
    Ref<ITypeInfo> info = InfoOf(lib.get(), kSampleIid);
    ASSERT_TRUE(info);
    Ref<ITypeInfo2> info2;
    ASSERT_EQ(info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(info2.out())), S_OK);
    UINT index = 0;
    // Id 5 is Seek. The invoke kind is part of the lookup because one id can belong to several
    // functions, as the put and the get of Label show.
    ASSERT_EQ(info2->GetFuncIndexOfMemId(5, INVOKE_FUNC, &index), S_OK);
#ifdef _WIN32
    // Wine counts this index from the interface's own members, while its
    // GetFuncDesc on the dispatch side counts the seven inherited ones
    // first; ours counts them in both.
    index += 7;
#endif
    FUNCDESC* seek = nullptr;
    ASSERT_EQ(info->GetFuncDesc(index, &seek), S_OK);
    ASSERT_EQ(seek->cParams, 3);
    // Position has no default value, so there is no extended record behind it.
    EXPECT_EQ(seek->lprgelemdescParam[0].paramdesc.pparamdescex, nullptr);
    const LONG defaults[] = {3, -2};  // one stored in the record, one in the data segment
    // Starts at 1 to skip Position, hence defaults[p - 1]: Mode at 1 is compared with 3 and Delta
    // at 2 with -2.
    for (int p = 1; p <= 2; ++p) {
        const PARAMDESCEX* ex = seek->lprgelemdescParam[p].paramdesc.pparamdescex;
        ASSERT_NE(ex, nullptr) << p;
        EXPECT_EQ(ex->varDefaultValue.vt, VT_I4);
        EXPECT_EQ(ex->varDefaultValue.lVal, defaults[p - 1]);
    }
    // The default values are reached through this descriptor, so it may be released only after the
    // loop has read them.
    info->ReleaseFuncDesc(seek);

    Ref<ITypeInfo> mode;
    // Index 0 is SampleMode, the first type declared.
    ASSERT_EQ(lib->GetTypeInfo(0, mode.out()), S_OK);
    // The values have a gap and a negative number, so a reader that merely numbered the constants
    // by position would fail at ModeSkip.
    const std::pair<const char*, LONG> constants[] = {
        {"ModeCopy", 0}, {"ModeReencode", 1}, {"ModeSkip", 7}, {"ModeBack", -3}};
    for (UINT i = 0; i < 4; ++i) {
        VARDESC* var = nullptr;
        ASSERT_EQ(mode->GetVarDesc(i, &var), S_OK);
        EXPECT_EQ(var->varkind, VAR_CONST);
        EXPECT_EQ(NameOf(mode.get(), var->memid), constants[i].first);
        ASSERT_NE(var->lpvarValue, nullptr);
        EXPECT_EQ(var->lpvarValue->lVal, constants[i].second);
        mode->ReleaseVarDesc(var);
    }
    VARDESC* var = nullptr;
    // The enum has four constants, so index 4 is the first one out of range.
    EXPECT_EQ(mode->GetVarDesc(4, &var), TYPE_E_ELEMENTNOTFOUND);
}

TEST_P(TypeLibSample, NamesResolveToMemberIdsIgnoringCase) {
    Ref<ITypeLib> lib = Load(SamplePath(syskind()));
    ASSERT_TRUE(lib);
    Ref<ITypeInfo> info = InfoOf(lib.get(), kSampleIid);
    ASSERT_TRUE(info);
    // The first name is a member and the following ones are its parameters, whose ids are their
    // positions: "delta" gives 2 and "Position" gives 0, in the order asked. An unknown name makes
    // the call fail, yet ids that were resolved are kept: "Seek" with "Nope" gives 5 and
    // MEMBERID_NIL.
    struct Row {
        std::vector<kerf::WideString> names;
        HRESULT hr;
        std::vector<MEMBERID> ids;
    } rows[] = {
        {{KERF_WIDE("open")}, S_OK, {1}},
        {{KERF_WIDE("SEEK"), KERF_WIDE("delta"), KERF_WIDE("Position")}, S_OK, {5, 2, 0}},
        {{KERF_WIDE("Seek"), KERF_WIDE("Nope")}, DISP_E_UNKNOWNNAME, {5, MEMBERID_NIL}},
        {{KERF_WIDE("Progress")}, S_OK, {11}},
        {{KERF_WIDE("Invoke")}, S_OK, {0x60010003}},
        {{KERF_WIDE("Missing")}, DISP_E_UNKNOWNNAME, {MEMBERID_NIL}},
    };
    for (const Row& row : rows) {
        std::vector<LPOLESTR> names;
        // The interface takes non-const pointers, hence the cast. They point into the row's
        // strings, which outlive the call.
        for (const kerf::WideString& n : row.names) names.push_back(const_cast<LPOLESTR>(n.c_str()));
        // Filled with a number that no row expects, so an id the call leaves unwritten shows up as
        // a mismatch.
        std::vector<MEMBERID> ids(names.size(), 12345);
        EXPECT_EQ(info->GetIDsOfNames(names.data(), UINT(names.size()), ids.data()), row.hr)
            << Narrow(row.names[0].c_str());
        EXPECT_EQ(ids, row.ids) << Narrow(row.names[0].c_str());
    }

#ifndef _WIN32
    // Wine's IsName and FindName compare names with their case; ours
    // ignores it, as GetIDsOfNames does, and gives the library's spelling.
    BOOL found = FALSE;
    // A writable copy, because IsName replaces the text with the library's spelling. Only the case
    // differs, so the length stays the same.
    kerf::WideString buffer = KERF_WIDE("csample");
    ASSERT_EQ(lib->IsName(buffer.data(), 0, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(buffer, KERF_WIDE("CSample"));
    ITypeInfo* hits[2] = {};
    MEMBERID memids[2] = {};
    // Works both ways: on entry the room in the two arrays, on return the number of matches.
    USHORT count = 2;
    kerf::WideString member = KERF_WIDE("format");
    ASSERT_EQ(lib->FindName(member.data(), 0, hits, memids, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(memids[0], 13);
    EXPECT_EQ(NameOf(hits[0]), "ISample");
    // The match comes with a reference that the caller must release; count was asserted to be 1,
    // so there is no second one.
    hits[0]->Release();
#endif
}

// ---- Loading ----

TEST(TypeLibLoad, ReadsModuleResourcesAndRefusesWhatIsNoLibrary) {
#ifndef _WIN32
    const std::string res = std::string(KERF_TEST_TYPELIB_DIR) + "/typelib_sample.res";
#endif
    const std::string not_a_library = kerf::test::TempDir() + "/typelib_not_a_library.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the loads below.
    std::ofstream(not_a_library) << "plain text, neither a library nor a module\n";
    const struct {
        std::string path;
        HRESULT hr;
        SYSKIND syskind;
    } rows[] = {
#ifndef _WIN32  // ours only: a resource file stands in for a module's resources
        {res, S_OK, SYS_WIN32},                   // resource 1
        {res + "\\2", S_OK, SYS_WIN64},           // resource 2, by number
        {res + "\\3", TYPE_E_CANTLOADLIBRARY, {}}, // no such resource
#endif
        {SamplePath("win32"), S_OK, SYS_WIN32},
        {kerf::test::TempDir() + "/typelib_missing.tlb", TYPE_E_CANTLOADLIBRARY, {}},
        {not_a_library, TYPE_E_CANTLOADLIBRARY, {}},
    };
    for (const auto& row : rows) {
        Ref<ITypeLib> lib = Load(row.path, row.hr);
        EXPECT_EQ(bool(lib), SUCCEEDED(row.hr)) << row.path;
        // Rows that expect a failure end here, so the empty system kind they carry is not
        // compared.
        if (!lib) continue;
        TLIBATTR* attr = nullptr;
        ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, kLibId);
        EXPECT_EQ(attr->syskind, row.syskind) << row.path;
        lib->ReleaseTLibAttr(attr);
    }
    // A marker that is not null and is not dereferenced; it makes visible whether the failing call
    // clears the result.
    ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
    EXPECT_EQ(LoadTypeLib(nullptr, &lib), E_INVALIDARG);
#ifndef _WIN32
    // Wine leaves the result as it was when there is no file name; ours
    // clears it, as on every other failure.
    EXPECT_EQ(lib, nullptr);
#endif
    // Without a place for the result the call is refused because of its arguments, before the
    // missing file could matter.
    EXPECT_EQ(LoadTypeLib(KERF_WIDE("x.tlb"), nullptr), E_INVALIDARG);
}

// Ours only: the damaged libraries are read from memory through our
// layer's own entry point, kerf::LoadTypeLibFromMemory.
#ifndef _WIN32
// Exercises every accessor of every type in a library that did load.
void WalkEverything(ITypeLib* lib) {
    // Results are mostly ignored here and in the rest of the walk: damaged data may make a call
    // fail, and what counts is that the reads stay in bounds. What a successful call hands out is
    // still released, so leaks do not hide other findings.
    TLIBATTR* lib_attr = nullptr;
    if (SUCCEEDED(lib->GetLibAttr(&lib_attr))) lib->ReleaseTLibAttr(lib_attr);
    BSTR name = nullptr, doc = nullptr, help = nullptr;
    if (SUCCEEDED(lib->GetDocumentation(-1, &name, &doc, nullptr, &help))) {
        SysFreeString(name);
        SysFreeString(doc);
        SysFreeString(help);
    }
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        Ref<ITypeInfo> info;
        // One unreadable type does not end the walk; the remaining ones are still visited.
        if (FAILED(lib->GetTypeInfo(i, info.out()))) continue;
        // Name lookups with the type's own name, and with a shorter one.
        if (SUCCEEDED(lib->GetDocumentation(INT(i), &name, nullptr, nullptr, nullptr))) {
            kerf::WideString text = name ? kerf::WideString(name) : kerf::WideString();
            SysFreeString(name);
            // Taken by value because IsName and FindName may write to the buffer. The shorter
            // probe is the first half, so "CSample" is also tried as "CSa".
            for (kerf::WideString probe : {text, text.substr(0, text.size() / 2)}) {
                BOOL found = FALSE;
                lib->IsName(probe.data(), 0, &found);
                ITypeInfo* hits[2] = {};
                MEMBERID ids[2];
                USHORT count = 2;
                if (SUCCEEDED(lib->FindName(probe.data(), 0, hits, ids, &count)))
                    for (USHORT h = 0; h < count; ++h) hits[h]->Release();
                // The same text serves as the member name and as a parameter name, which exercises
                // both lookups in one call.
                LPOLESTR names[2] = {probe.data(), probe.data()};
                MEMBERID memids[2];
                info->GetIDsOfNames(names, 2, memids);
            }
        }
        // Two rounds cover both sides of a dual interface. The bound is needed because the other
        // side of the other side leads back to the start; a type with one side leaves the loop at
        // a break below.
        for (int side = 0; side < 2; ++side) {
            TYPEATTR* attr = nullptr;
            if (FAILED(info->GetTypeAttr(&attr))) break;
            for (UINT f = 0; f < attr->cFuncs; ++f) {
                FUNCDESC* desc = nullptr;
                if (FAILED(info->GetFuncDesc(f, &desc))) continue;
                // At most four names are asked for, and count says how many of them have to be
                // freed.
                BSTR names[4] = {};
                UINT count = 0;
                if (SUCCEEDED(info->GetNames(desc->memid, names, 4, &count)))
                    for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
                if (SUCCEEDED(info->GetDocumentation(desc->memid, &name, &doc, nullptr, nullptr))) {
                    SysFreeString(name);
                    SysFreeString(doc);
                }
                info->ReleaseFuncDesc(desc);
            }
            for (UINT v = 0; v < attr->cVars; ++v) {
                VARDESC* desc = nullptr;
                if (SUCCEEDED(info->GetVarDesc(v, &desc))) info->ReleaseVarDesc(desc);
            }
            for (UINT t = 0; t < attr->cImplTypes; ++t) {
                HREFTYPE href;
                Ref<ITypeInfo> ref;
                if (SUCCEEDED(info->GetRefTypeOfImplType(t, &href)))
                    info->GetRefTypeInfo(href, ref.out());
            }
            // Must come before the swap below, since the attributes belong to the type info held
            // at this point.
            info->ReleaseTypeAttr(attr);
            HREFTYPE other;
            if (FAILED(info->GetRefTypeOfImplType(UINT(-1), &other))) break;
            Ref<ITypeInfo> next;
            if (FAILED(info->GetRefTypeInfo(other, next.out()))) break;
            // The other side becomes the subject of the next round, and the old one is released
            // when next goes out of scope.
            std::swap(info, next);
        }
    }
}

TEST(TypeLibLoad, DamagedLibrariesFailCleanly) {
    const std::vector<unsigned char> good = ReadBytes(SamplePath("win32"));
    // The header takes 0x54 bytes. The check keeps the patches below, which reach at most offset
    // 0x3B, inside the data, and it also catches a sample that could not be read.
    ASSERT_GT(good.size(), 0x54u);
    ITypeLib* lib = nullptr;

    // Every truncation of the file loses a part that something refers to.
    for (size_t size = 0; size < good.size(); ++size) {
        // Fatal, so a regression stops at the first bad length instead of reporting thousands.
        // Length 0 is included.
        ASSERT_EQ(kerf::LoadTypeLibFromMemory(good.data(), size, &lib), TYPE_E_INVDATAREAD) << size;
        ASSERT_EQ(lib, nullptr);
    }

    // Works on a fresh copy, so the rows do not add up their damage. The four bytes are written in
    // host order, which matches the file on a little-endian machine.
    const auto patched = [&](size_t offset, uint32_t value) {
        std::vector<unsigned char> bytes = good;
        std::memcpy(&bytes[offset], &value, 4);
        return bytes;
    };
    // Offsets into the header: 0 is the magic, 4 the version, 0x20 the type count and 0x38 the
    // library name. The count 0xFFFFFFFF is -1 when read as signed, so it tests a different limit
    // than 0x7FFFFFFF does.
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        HRESULT hr;
    } rows[] = {
        {"older format", patched(0, 0x47544C53u), TYPE_E_UNSUPFORMAT},
        {"unknown version", patched(4, 0x00010003u), TYPE_E_UNSUPFORMAT},
        {"no magic", patched(0, 0x12345678u), TYPE_E_INVDATAREAD},
        {"type count beyond the file", patched(0x20, 0x7FFFFFFFu), TYPE_E_INVDATAREAD},
        {"negative type count", patched(0x20, 0xFFFFFFFFu), TYPE_E_INVDATAREAD},
        {"library name outside its table", patched(0x38, 0x00FFFFF0u), TYPE_E_INVDATAREAD},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(kerf::LoadTypeLibFromMemory(row.bytes.data(), row.bytes.size(), &lib), row.hr)
            << row.what;
        EXPECT_EQ(lib, nullptr);
    }
}

// A pointer type whose descriptor names itself as its target must not
// recurse without end.
TEST(TypeLibLoad, SelfReferringTypeDescriptorIsRefused) {
    std::vector<unsigned char> bytes = ReadBytes(SamplePath("win32"));
    ASSERT_GT(bytes.size(), 0x54u);
    uint32_t type_count;
    std::memcpy(&type_count, &bytes[0x20], 4);
    // The segment directory follows the header and a table with one 4-byte offset per type. With
    // the sample's 5 types it starts at 0x54 + 20 = 104.
    const size_t directory = 0x54 + 4 * size_t(type_count);  // no help DLL entry here
    int32_t descriptors;
    // Directory entries are 16 bytes long and begin with the segment's file offset, so entry 9 is
    // read at 104 + 144 = 248.
    std::memcpy(&descriptors, &bytes[directory + 9 * 16], 4);  // the type-descriptor segment
    // An absent segment has -1 as its offset, which would turn the write below into one outside
    // the buffer.
    ASSERT_GE(descriptors, 0);
    const int32_t self = 0;  // the first descriptor (the sample has several pointers)
    // The target of a pointer descriptor is stored 4 bytes into it, as an offset within the
    // segment. Writing 0 into the first descriptor makes it point to itself.
    std::memcpy(&bytes[size_t(descriptors) + 4], &self, 4);
    ITypeLib* lib = nullptr;
    EXPECT_EQ(kerf::LoadTypeLibFromMemory(bytes.data(), bytes.size(), &lib), TYPE_E_INVDATAREAD);
    EXPECT_EQ(lib, nullptr);
}

// A library whose 1000 interfaces each claim the same 65535 members, all
// pointing at one shared record: read naively it would need gigabytes.
std::vector<unsigned char> MultipliedMembersLibrary() {
    constexpr uint32_t kTypes = 1000, kMembers = 65535;
    std::vector<unsigned char> bytes;
    // Appends the value low byte first whatever the host's order, so 0x00010002 becomes 02 00 01
    // 00.
    const auto put = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    // The layout is computed ahead because the offsets are written before the parts they point to:
    // directory at 84 + 4000 = 4084, types at 4324, GUIDs at 104324 and the member block at
    // 104348. The parts must be appended below in this order and with these sizes.
    const uint32_t directory = 0x54 + 4 * kTypes;
    const uint32_t types_at = directory + 15 * 16, guids_at = types_at + kTypes * 0x64;
    const uint32_t block_at = guids_at + 24;
    // Header: magic, version, library GUID at 0, locales, 32-bit, version
    // 1.0, flags, type count, no strings or names.
    for (uint32_t v : {0x5446534Du, 0x00010002u, 0u, 0u, 0u, 1u, 1u, 0u, kTypes, 0xFFFFFFFFu,
                       0u, 0u, 0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0u, 0u, 0u})
        put(v);
    // One entry per type with the offset of its 0x64-byte record inside the type segment. The 21
    // header words before it make up 84 bytes, or 0x54.
    for (uint32_t i = 0; i < kTypes; ++i) put(i * 0x64);
    for (uint32_t segment = 0; segment < 15; ++segment) {
        // Only the type records (segment 0) and the GUIDs (segment 5) exist; the others get offset
        // -1 and length 0.
        const bool present = segment == 0 || segment == 5;
        put(present ? (segment == 0 ? types_at : guids_at) : 0xFFFFFFFFu);
        put(segment == 0 ? kTypes * 0x64 : (segment == 5 ? 24 : 0));
        put(0xFFFFFFFFu);
        put(0x0F);
    }
    for (uint32_t i = 0; i < kTypes; ++i) {
        const size_t at = bytes.size();
        // The record starts out as zeros, so the lines below set just the fields that need another
        // value.
        bytes.resize(at + 0x64, 0);
        const auto set = [&](size_t field, uint32_t value) {
            std::memcpy(&bytes[at + field], &value, 4);
        };
        set(0x00, TKIND_INTERFACE);
        set(0x04, block_at);
        set(0x18, kMembers);  // functions, no variables
        // These references are marked absent with -1, because 0 would be a valid offset.
        for (size_t field : {0x2C, 0x34, 0x3C, 0x48, 0x54}) set(field, 0xFFFFFFFFu);
    }
    bytes.resize(bytes.size() + 24, 0);  // the GUID table
    // One function record (HRESULT, pure virtual, stdcall, no parameters) ...
    for (uint32_t v : {24u, 24u, 0x80190019u, 0u, 0u, 0x409u, 0u}) put(v);
    // ... that every member names: ids, no names, record offset 0.
    for (uint32_t i = 0; i < kMembers; ++i) put(i);
    for (uint32_t i = 0; i < kMembers; ++i) put(0xFFFFFFFFu);
    for (uint32_t i = 0; i < kMembers; ++i) put(0);
    return bytes;
}

TEST(TypeLibLoad, SharedRecordsCannotMultiplyTheLibrary) {
    const std::vector<unsigned char> bytes = MultipliedMembersLibrary();
    ITypeLib* lib = nullptr;
    // The library must be refused during the load, before memory is spent on the claimed members.
    EXPECT_EQ(kerf::LoadTypeLibFromMemory(bytes.data(), bytes.size(), &lib), TYPE_E_INVDATAREAD);
    EXPECT_EQ(lib, nullptr);
}

// Random damage anywhere: the load may succeed or fail, but reading what
// loaded never goes outside the data (the sanitizer build checks that).
TEST(TypeLibLoad, RandomlyDamagedLibrariesAreReadSafely) {
    const std::vector<unsigned char> good = ReadBytes(SamplePath("win64"));
    ASSERT_FALSE(good.empty());
    // A fixed seed makes the sequence the same in each run, so a failing round can be repeated.
    std::mt19937 random(20261222);
    for (int round = 0; round < 3000; ++round) {
        std::vector<unsigned char> bytes = good;
        // Between one and eight bytes are changed; two of the changes may hit the same place.
        const int damage = 1 + int(random() % 8);
        for (int d = 0; d < damage; ++d) {
            const size_t at = random() % bytes.size();
            // About one change in three writes 0xFF, which favours the large and negative values
            // that strain offset and count checks; the rest write an arbitrary byte.
            bytes[at] = random() % 3 == 0 ? 0xFF : static_cast<unsigned char>(random());
        }
        ITypeLib* lib = nullptr;
        const HRESULT hr = kerf::LoadTypeLibFromMemory(bytes.data(), bytes.size(), &lib);
        if (FAILED(hr)) {
            // A refused load has to report one of these two codes; another error would mean that
            // the damage was noticed in the wrong place.
            ASSERT_TRUE(hr == TYPE_E_INVDATAREAD || hr == TYPE_E_UNSUPFORMAT) << std::hex << hr;
            continue;
        }
        WalkEverything(lib);
        lib->Release();
    }
}
#endif  // !_WIN32

// Ours only: each test points our layer at a registry file of its own
// (RegistrySandbox).
#ifndef _WIN32
// ---- Registration ----

std::optional<kerf::WideString> RegistryValue(const kerf::WideString& key,
                                            const WCHAR* value = nullptr) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return std::nullopt;
    // The buffer is zeroed and the size passed is one character short of it, so the text ends in a
    // zero even if the stored value has none.
    WCHAR data[512] = {};
    DWORD size = sizeof data - sizeof(WCHAR), type = 0;
    const LONG status =
        RegQueryValueExW(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    // A missing value, a type other than REG_SZ and a text too long for the buffer give nullopt,
    // just like a missing key.
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return kerf::WideString(data);
}

bool KeyExists(const kerf::WideString& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

void WriteKey(const kerf::WideString& key, const kerf::WideString& value) {
    HKEY handle = nullptr;
    // Creates missing parent keys too, so a path of several levels can be passed in one call.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &handle, nullptr),
              ERROR_SUCCESS);
    // A null value name sets the key's default value. The size is in bytes and includes the
    // terminator: a GUID text of 38 characters takes (38 + 1) * 2 = 78.
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * 2));
    RegCloseKey(handle);
}

TEST(TypeLibRegistration, RegisterWritesTheEntriesAndUnregisterRemovesThem) {
    // Has to be set up before the first registry call and to live until the end of the test, so
    // that the calls in between go to its file.
    kerf::test::RegistrySandbox sandbox("typelib-register");
    const kerf::WideString path = Wide(SamplePath("win32"));
    const kerf::WideString lib_key = kerf::WideString(KERF_WIDE("TypeLib\\")) + kLibIdText;
    const kerf::WideString version_key = lib_key + KERF_WIDE("\\2.5");
    const kerf::WideString sample_key = kerf::WideString(KERF_WIDE("Interface\\")) + kSampleIidText;
    const kerf::WideString events_key = kerf::WideString(KERF_WIDE("Interface\\")) + kEventsIidText;
    const kerf::WideString marshaller = KERF_WIDE("{00020424-0000-0000-C000-000000000046}");
    // An entry of another library under one of our interfaces is not ours to remove.
    const kerf::WideString foreign_key = kerf::WideString(KERF_WIDE("Interface\\")) + kPrivateIidText;
    // Written before the registration, so both RegisterTypeLib and UnRegisterTypeLib meet an entry
    // that is already there.
    WriteKey(foreign_key + KERF_WIDE("\\TypeLib"), KERF_WIDE("{00000000-1111-2222-3333-444444444444}"));

    // Load does not register, so the entries checked below come from the explicit call that
    // follows.
    Ref<ITypeLib> lib = Load(SamplePath("win32"));
    ASSERT_TRUE(lib);
    ASSERT_EQ(RegisterTypeLib(lib.get(), path.c_str(), KERF_WIDE("/opt/sample/help")), S_OK);

    const std::vector<std::pair<kerf::WideString, kerf::WideString>> written = {
        {version_key, KERF_WIDE("Sample 2.5 Type Library")},
        {version_key + KERF_WIDE("\\FLAGS"), KERF_WIDE("8")},  // LIBFLAG_FHASDISKIMAGE
        {version_key + KERF_WIDE("\\0\\win32"), path},
        {version_key + KERF_WIDE("\\HELPDIR"), KERF_WIDE("/opt/sample/help")},
        {sample_key, KERF_WIDE("ISample")},
        {sample_key + KERF_WIDE("\\ProxyStubClsid"), marshaller},
        {sample_key + KERF_WIDE("\\ProxyStubClsid32"), marshaller},
        {sample_key + KERF_WIDE("\\TypeLib"), kLibIdText},
        {events_key, KERF_WIDE("ISampleEvents")},
        {events_key + KERF_WIDE("\\ProxyStubClsid32"), marshaller},
        {events_key + KERF_WIDE("\\TypeLib"), kLibIdText},
    };
    for (const auto& [key, value] : written)
        EXPECT_EQ(RegistryValue(key), value) << Narrow(key.c_str());
    EXPECT_EQ(RegistryValue(sample_key + KERF_WIDE("\\TypeLib"), KERF_WIDE("Version")), KERF_WIDE("2.5"));
    EXPECT_FALSE(KeyExists(foreign_key + KERF_WIDE("\\ProxyStubClsid32")));  // not an automation interface

    // The registered library is found by identifier and compatible version.
    const struct {
        WORD major, minor;
        HRESULT hr;
    } lookups[] = {{2, 5, S_OK},
                   {2, 0, S_OK},
                   {2, 6, TYPE_E_LIBNOTREGISTERED},
                   {1, 0, TYPE_E_LIBNOTREGISTERED}};
    // A request matches if the major version is equal and its minor version is not above the
    // registered 5: 2.0 finds the library, 2.6 and 1.0 do not. The language 0x409 is asked for
    // although the library is registered under 0, so the neutral entry must serve as a fallback.
    for (const auto& row : lookups) {
        Ref<ITypeLib> found;
        EXPECT_EQ(LoadRegTypeLib(kLibId, row.major, row.minor, 0x409, found.out()), row.hr)
            << row.major << "." << row.minor;
        EXPECT_EQ(bool(found), SUCCEEDED(row.hr));
    }

    ASSERT_EQ(UnRegisterTypeLib(kLibId, 2, 5, 0, SYS_WIN32), S_OK);
    // Version 2.5 was the last one under the library's key, so the key itself goes too and not
    // just the version below it.
    for (const kerf::WideString& key : {lib_key, sample_key, events_key})
        EXPECT_FALSE(KeyExists(key)) << Narrow(key.c_str());
    EXPECT_EQ(RegistryValue(foreign_key + KERF_WIDE("\\TypeLib")), KERF_WIDE("{00000000-1111-2222-3333-444444444444}"));
    // The shared parent keys stay, even TypeLib, which had no other library under it in this test.
    EXPECT_TRUE(KeyExists(KERF_WIDE("Interface")));
    EXPECT_TRUE(KeyExists(KERF_WIDE("TypeLib")));

    Ref<ITypeLib> gone;
    EXPECT_EQ(LoadRegTypeLib(kLibId, 2, 5, 0, gone.out()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 2, 5, 0, SYS_WIN32), E_INVALIDARG);  // no longer registered
}

// Two system kinds of one version share the version key; removing one
// leaves the other, and its library's path follows its own system kind.
TEST(TypeLibRegistration, SystemKindsAreRegisteredSideBySide) {
    kerf::test::RegistrySandbox sandbox("typelib-syskinds");
    const kerf::WideString version_key = kerf::WideString(KERF_WIDE("TypeLib\\")) + kLibIdText + KERF_WIDE("\\2.5");
    ITypeLib* lib = nullptr;
    // Loads and registers in one call. The entries are independent of the returned object, so it
    // can be released at once.
    ASSERT_EQ(LoadTypeLibEx(Wide(SamplePath("win32")).c_str(), REGKIND_REGISTER, &lib), S_OK);
    lib->Release();
    ASSERT_EQ(LoadTypeLibEx(Wide(SamplePath("win64")).c_str(), REGKIND_REGISTER, &lib), S_OK);
    lib->Release();
    EXPECT_EQ(RegistryValue(version_key + KERF_WIDE("\\0\\win32")), Wide(SamplePath("win32")));
    EXPECT_EQ(RegistryValue(version_key + KERF_WIDE("\\0\\win64")), Wide(SamplePath("win64")));

    BSTR path = nullptr;
    // The call has no parameter for the system kind; with both registered, the one that fits the
    // running process is expected.
    ASSERT_EQ(QueryPathOfRegTypeLib(kLibId, 2, 5, 0, &path), S_OK);
    EXPECT_EQ(Take(path), SamplePath(sizeof(void*) == 8 ? "win64" : "win32"));

    ASSERT_EQ(UnRegisterTypeLib(kLibId, 2, 5, 0, SYS_WIN64), S_OK);
    EXPECT_FALSE(KeyExists(version_key + KERF_WIDE("\\0\\win64")));
    EXPECT_EQ(RegistryValue(version_key + KERF_WIDE("\\0\\win32")), Wide(SamplePath("win32")));
    // The flags belong to the version and not to a system kind, so they must stay while win32 is
    // still registered.
    EXPECT_TRUE(KeyExists(version_key + KERF_WIDE("\\FLAGS")));
    // With win64 gone the win32 path is the answer even in a 64-bit process, where the same query
    // gave the win64 path before.
    ASSERT_EQ(QueryPathOfRegTypeLib(kLibId, 2, 5, 0, &path), S_OK);
    EXPECT_EQ(Take(path), SamplePath("win32"));
}

#endif  // !_WIN32

}  // namespace
