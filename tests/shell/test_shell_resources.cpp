// What the module file carries: exactly five exports, the type library as
// our loader reads it back (member by member against the interface
// definition), the application identifier's script and the version
// resource.
#include "test_shell_module.h"

namespace kerf::test {
namespace {

TEST(ShellModuleFile, ExportsTheFiveEntryPointsAlone) {
    int status = -1;
    // Awk keeps the third column of nm's address, type and name lines, and sort makes the order
    // independent of the symbol table. The whole list is then compared as one string, so a single
    // extra or absent export fails the test.
    const std::string symbols = RunCommand(
        "nm -D --defined-only " + ShellQuote(KERF_MODULE_PATH) + " | awk '{print $3}' | sort",
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(symbols,
              "DllCanUnloadNow\nDllGetClassObject\nDllMain\nDllRegisterServer\n"
              "DllUnregisterServer\n");
}

// Owns an ITypeInfo or ITypeLib reference.
template <class T>
class Ref {
public:
    // Starts empty; the destructor then has nothing to release, so a Ref whose getter failed can
    // go out of scope normally.
    Ref() = default;
    ~Ref() {
        if (p_) p_->Release();
    }
    // A copy would release the same reference a second time, as nothing here calls AddRef.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Hands a COM getter the bare slot and does not release what it holds, so call it once, on an
    // empty Ref.
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// MEMBERID_NIL asks about the type itself instead of a member. Both strings belong to the caller,
// so they are copied to narrow text before being freed. The check is an EXPECT because gtest's
// ASSERT macros need a function returning void.
std::string DocOf(ITypeInfo* info, MEMBERID memid, std::string* name = nullptr) {
    BSTR name_text = nullptr, doc = nullptr;
    EXPECT_EQ(info->GetDocumentation(memid, &name_text, &doc, nullptr, nullptr), S_OK);
    if (name) *name = Narrow(name_text);
    const std::string result = Narrow(doc);
    SysFreeString(name_text);
    SysFreeString(doc);
    return result;
}

struct ParamRow {
    const char* name;
    VARTYPE vt;          // VT_PTR: a pointer to `pointee`
    // Only compared when vt is VT_PTR; the other rows put 0 here.
    VARTYPE pointee;
    USHORT flags;
};

struct MemberRow {
    MEMBERID memid;
    const char* name;
    INVOKEKIND invkind;
    std::vector<ParamRow> params;
};

// Rows stand in function table order, because ExpectMember uses a row's index both for GetFuncDesc
// and for the slot offset. The index is not the memid: Progress is row 4 with memid 11, and its
// slot 7 + 4 = 11 lies at byte 88 with 8-byte pointers.
const std::vector<MemberRow>& DeclaredMembers() {
    static const std::vector<MemberRow> rows = {
        {1, "Open", INVOKE_FUNC, {{"FileIn", VT_BSTR, 0, PARAMFLAG_FIN}}},
        {2, "SetDeleteIntervalInterface", INVOKE_FUNC, {{"newVal", VT_UNKNOWN, 0, PARAMFLAG_FIN}}},
        {3, "Save", INVOKE_FUNC, {{"FileOut", VT_BSTR, 0, PARAMFLAG_FIN}}},
        {4, "Close", INVOKE_FUNC, {}},
        {11, "Progress", INVOKE_PROPERTYGET,
         {{"pVal", VT_PTR, VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
        {12, "Duration", INVOKE_PROPERTYGET,
         {{"pVal", VT_PTR, VT_R8, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
        {13, "Format", INVOKE_PROPERTYGET,
         {{"pVal", VT_PTR, VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
    };
    return rows;
}

// Compares one function of the table side with its row, first the descriptor, then the names. A
// failed ASSERT leaves only this function, so the caller's loop still goes on to the next member.
void ExpectMember(ITypeInfo* info, UINT index, const MemberRow& row) {
    SCOPED_TRACE(row.name);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(index, &f), S_OK);
    EXPECT_EQ(f->memid, row.memid);
    EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(f->invkind, row.invkind);
    EXPECT_EQ(f->callconv, CC_STDCALL);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
    // Table slots after IDispatch's seven, in this process's pointer size.
    EXPECT_EQ(f->oVft, SHORT((7 + index) * sizeof(void*)));
    // Must stop here on a mismatch, since the loop below indexes the descriptor's parameter array
    // by the row's count.
    ASSERT_EQ(f->cParams, SHORT(row.params.size()));
    EXPECT_EQ(f->cParamsOpt, 0);
    for (size_t p = 0; p < row.params.size(); ++p) {
        const ELEMDESC& param = f->lprgelemdescParam[p];
        EXPECT_EQ(param.tdesc.vt, row.params[p].vt) << row.params[p].name;
        // The pointed-to type shares a union with other descriptors, so lptdesc may be read only
        // when the type is VT_PTR.
        if (row.params[p].vt == VT_PTR) {
            ASSERT_NE(param.tdesc.lptdesc, nullptr);
            EXPECT_EQ(param.tdesc.lptdesc->vt, row.params[p].pointee) << row.params[p].name;
        }
        EXPECT_EQ(param.paramdesc.wParamFlags, row.params[p].flags) << row.params[p].name;
    }
    // Copied out because the descriptor may not be touched after ReleaseFuncDesc, and the name
    // lookups below still need the id.
    const MEMBERID memid = f->memid;
    info->ReleaseFuncDesc(f);

    // GetNames gives the member's own name first and its parameters after it. Four slots are
    // enough for the declared rows, which have at most one parameter; a longer member would need a
    // larger array.
    BSTR names[4] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(memid, names, 4, &count), S_OK);
    std::vector<std::string> got;
    for (UINT i = 0; i < count; ++i) {
        got.push_back(Narrow(names[i]));
        SysFreeString(names[i]);
    }
    std::vector<std::string> expected = {row.name};
    for (const ParamRow& param : row.params) expected.push_back(param.name);
    EXPECT_EQ(got, expected);
    std::string name;
    EXPECT_EQ(DocOf(info, memid, &name), "");  // no member has a help string
    EXPECT_EQ(name, row.name);
}

// Walks the library from the outside in: library attributes, the coclass, the interface it
// implements, the two sides of that dual interface, and finally the base. Each step asserts
// because the next one calls through the pointer it obtained.
TEST(ShellModuleFile, TypeLibraryMatchesTheInterfaceDefinition) {
    Ref<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(Wide(KERF_MODULE_PATH).c_str(), lib.out()), S_OK);

    TLIBATTR* lib_attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&lib_attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(lib_attr->guid, LIBID_Kerfmarker));
    EXPECT_EQ(lib_attr->lcid, 0u);
    EXPECT_EQ(lib_attr->syskind, SYS_WIN32);
    EXPECT_EQ(lib_attr->wMajorVerNum, 1);
    EXPECT_EQ(lib_attr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(lib_attr);
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the documentation of the library itself and not of one of its types.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Narrow(name), "Kerfmarker");
    EXPECT_EQ(Narrow(doc), "Kerfmarker 1.0 Type Library");
    SysFreeString(name);
    SysFreeString(doc);
    // The two are the coclass and the dual interface; both sides of the dual share one entry.
    EXPECT_EQ(lib->GetTypeInfoCount(), 2u);

    // The coclass: creatable, with IKerfmark as its one, default interface.
    Ref<ITypeInfo> coclass;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_CKerfmark, coclass.out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(attr->cImplTypes, 1);
    coclass->ReleaseTypeAttr(attr);
    std::string coclass_name;
    EXPECT_EQ(DocOf(coclass.get(), MEMBERID_NIL, &coclass_name), "Kerfmark Class");
    EXPECT_EQ(coclass_name, "CKerfmark");
    INT impl_flags = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(0, &impl_flags), S_OK);
    EXPECT_EQ(impl_flags, IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE href = 0;
    // An HREFTYPE has meaning only to the type info that issued it, so each handle here is
    // resolved through the same object it came from.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &href), S_OK);
    Ref<ITypeInfo> implemented;
    ASSERT_EQ(coclass->GetRefTypeInfo(href, implemented.out()), S_OK);
    ASSERT_EQ(implemented->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IKerfmark));
    implemented->ReleaseTypeAttr(attr);

    // The dual interface, read from its table side.
    Ref<ITypeInfo> dispatch_side;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IKerfmark, dispatch_side.out()), S_OK);
    ASSERT_EQ(dispatch_side->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    dispatch_side->ReleaseTypeAttr(attr);
    // On the dispatch side of a dual interface, index -1 names its table-side partner, whereas
    // index 0 would give the inherited interface.
    ASSERT_EQ(dispatch_side->GetRefTypeOfImplType(UINT(-1), &href), S_OK);
    Ref<ITypeInfo> table_side;
    ASSERT_EQ(dispatch_side->GetRefTypeInfo(href, table_side.out()), S_OK);
    ASSERT_EQ(table_side->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr->wTypeFlags,
              TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    // Counts only the seven functions the interface adds, not those inherited from IDispatch,
    // which is why function index 0 is Open.
    EXPECT_EQ(attr->cFuncs, DeclaredMembers().size());
    EXPECT_EQ(attr->cImplTypes, 1);
    table_side->ReleaseTypeAttr(attr);
    std::string interface_name;
    EXPECT_EQ(DocOf(table_side.get(), MEMBERID_NIL, &interface_name), "IKerfmark Interface");
    EXPECT_EQ(interface_name, "IKerfmark");
    for (UINT i = 0; i < DeclaredMembers().size(); ++i)
        ExpectMember(table_side.get(), i, DeclaredMembers()[i]);

    // Its base is IDispatch of the standard OLE library.
    ASSERT_EQ(table_side->GetRefTypeOfImplType(0, &href), S_OK);
    Ref<ITypeInfo> base;
    ASSERT_EQ(table_side->GetRefTypeInfo(href, base.out()), S_OK);
    ASSERT_EQ(base->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IDispatch));
    base->ReleaseTypeAttr(attr);
}

// A resource of the module file, read as a host's installer would.
std::string ResourceOf(HMODULE module, const char* type, WORD id) {
    const HRSRC found =
        FindResourceExA(module, type, MAKEINTRESOURCEA(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!found) return "";
    const HGLOBAL loaded = LoadResource(module, found);
    const char* data = static_cast<const char*>(LockResource(loaded));
    // The explicit length keeps embedded zero bytes, which the UTF-16 version resource is full of;
    // building from the pointer alone would stop at the first one.
    return data ? std::string(data, SizeofResource(module, found)) : "";
}

TEST(ShellModuleFile, CarriesTheRegistryScriptAndTheVersionResource) {
    const HMODULE module = LoadLibraryExA(KERF_MODULE_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    // Compared byte for byte, so tabs and CRLF line ends count as well as the words.
    EXPECT_EQ(ResourceOf(module, "REGISTRY", 101),
              "HKCR\r\n{\r\n\tNoRemove AppID\r\n\t{\r\n"
              "\t\t'%APPID%' = s 'Kerfmarker'\r\n"
              "\t\t'Kerfmarker.DLL'\r\n\t\t{\r\n\t\t\tval AppID = s '%APPID%'\r\n\t\t}\r\n"
              "\t}\r\n}\r\n");
    EXPECT_FALSE(ResourceOf(module, "TYPELIB", 1).empty());

    // The version resource's strings are UTF-16: look for the entry name
    // followed by its empty value.
    const std::string version = ResourceOf(module, RT_VERSION, 1);
    std::string entry;
    // Each ASCII character becomes itself plus a zero byte, its little-endian UTF-16 form: "OLE"
    // turns into 4F 00 4C 00 45 00.
    for (char c : std::string("OLESelfRegister")) entry += std::string{c, '\0'};
    const size_t at = version.find(entry);
    ASSERT_NE(at, std::string::npos);
    // wValueLength of the String record, 4 bytes before its key, counts at
    // most the terminator of an empty value.
    ASSERT_GE(at, 6u);
    // Three 16-bit fields precede the key: total length, value length and type, at 6, 4 and 2
    // bytes before it. The value length is read low byte first, so 01 00 gives 1. The BYTE casts
    // keep a char above 7F from being sign-extended.
    const unsigned value_length = unsigned(BYTE(version[at - 4])) | unsigned(BYTE(version[at - 3])) << 8;
    EXPECT_LE(value_length, 1u);
    FreeLibrary(module);
}

}  // namespace
}  // namespace kerf::test
