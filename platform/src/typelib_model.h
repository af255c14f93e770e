// The in-memory form of a type library. The reader checks every offset and
// length of the file once and builds this model; the ITypeLib/ITypeInfo
// objects work only from the model and never look at file bytes again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kerf_platform.h"

namespace kerf::typelib {

// Reference handles as the objects hand them out. Types of this library use
// their record offset (index * 0x64, as in the file); imported types keep the
// file's import-table offset with the low bit set. The remaining forms are
// this layer's own and cannot occur in a file after reading.
constexpr HREFTYPE kTypeInfoRecordSize = 0x64;
constexpr HREFTYPE kDualInterfaceTag = 2;       // local offset | 2: interface side of a dual
constexpr HREFTYPE kWellKnownIUnknown = 0x80000001u;
constexpr HREFTYPE kWellKnownIDispatch = 0x80000002u;
constexpr HREFTYPE kUnresolvedRef = 0x80000003u; // a type we only know by use
constexpr HREFTYPE kNoRef = 0xFFFFFFFFu;

struct TypeNode {
    VARTYPE vt = VT_EMPTY;
    HREFTYPE href = kNoRef;            // VT_USERDEFINED
    std::vector<TypeNode> inner;       // VT_PTR, VT_SAFEARRAY, VT_CARRAY: one element
    std::vector<SAFEARRAYBOUND> dims;  // VT_CARRAY
};

// A constant or default value: only the kinds a library can store.
struct ConstValue {
    VARTYPE vt = VT_EMPTY;
    LONGLONG integer = 0;
    double real = 0;
    std::u16string text;
};

struct ParamModel {
    std::u16string name;
    bool has_name = false;
    TypeNode type;
    USHORT flags = 0;
    ConstValue default_value;  // when flags has PARAMFLAG_FHASDEFAULT
};

struct Documentation {
    std::u16string help_string;
    bool has_help_string = false;
    DWORD help_context = 0;
    DWORD help_string_context = 0;
};

struct FuncModel {
    MEMBERID memid = MEMBERID_NIL;
    std::u16string name;
    FUNCKIND funckind = FUNC_PUREVIRTUAL;
    INVOKEKIND invkind = INVOKE_FUNC;
    CALLCONV callconv = CC_STDCALL;
    SHORT oVft = 0;
    SHORT cParamsOpt = 0;
    WORD wFuncFlags = 0;
    TypeNode ret;
    std::vector<ParamModel> params;
    Documentation doc;
};

struct VarModel {
    MEMBERID memid = MEMBERID_NIL;
    std::u16string name;
    VARKIND varkind = VAR_PERINSTANCE;
    WORD wVarFlags = 0;
    ULONG oInst = 0;
    ConstValue value;  // VAR_CONST
    TypeNode type;
    Documentation doc;
};

struct ImplModel {
    HREFTYPE href = kNoRef;
    INT flags = 0;
};

struct TypeInfoModel {
    TYPEKIND kind = TKIND_INTERFACE;
    GUID guid{};
    std::u16string name;
    Documentation doc;
    WORD flags = 0;
    WORD major = 0, minor = 0;
    ULONG cbSizeInstance = 0;
    WORD cbAlignment = 0;
    WORD cbSizeVft = 0;
    TypeNode alias;  // TKIND_ALIAS
    std::vector<FuncModel> funcs;
    std::vector<VarModel> vars;
    std::vector<ImplModel> impls;
};

struct ImportModel {
    HREFTYPE href = kNoRef;  // as the file refers to it
    GUID guid{};
    bool guid_known = false;
};

struct TypeLibModel {
    GUID guid{};
    LCID lcid = 0;
    SYSKIND syskind = SYS_WIN32;
    WORD major = 0, minor = 0;
    WORD libflags = 0;
    std::u16string name;
    Documentation doc;
    std::u16string help_file;
    std::vector<TypeInfoModel> infos;
    std::vector<ImportModel> imports;
    unsigned pointer_size = 4;  // of the system kind the library was built for
};

// Reads the compiled format. S_OK and a model, or TYPE_E_INVDATAREAD for
// malformed data, TYPE_E_UNSUPFORMAT for an unknown format.
HRESULT ReadTypeLibrary(const unsigned char* data, size_t size,
                        std::shared_ptr<const TypeLibModel>* out);

// The IUnknown and IDispatch descriptions of the standard OLE library, which
// this layer knows without reading that library. Their table offsets are
// those of the running process.
const TypeInfoModel& WellKnownIUnknown();
const TypeInfoModel& WellKnownIDispatch();

// Makes the ITypeLib object for a model.
HRESULT CreateTypeLibObject(std::shared_ptr<const TypeLibModel> model, ITypeLib** out);

}  // namespace kerf::typelib
