// Type libraries: the description types (TYPEATTR, FUNCDESC, ...), the
// ITypeLib / ITypeInfo / ITypeInfo2 interfaces in the platform's slot order,
// and the load and registration functions. Libraries are read from the
// compiled "MSFT" type-library format, as a .tlb file or as the "TYPELIB"
// resource of a module.
#pragma once

#include "win/oleauto.h"

// An HREFTYPE names another type from inside a description. It means something only to the
// ITypeInfo that gave it out: hand it to that object's GetRefTypeInfo to get the type itself, and
// don't compare values from different type infos.
typedef DWORD HREFTYPE;

// TYPEATTR::typekind decides which other parts of a type make sense: functions for interfaces,
// variables for enums and records, tdescAlias for TKIND_ALIAS. Counting up from 0 puts TKIND_UNION
// at 7 and TKIND_MAX at 8, so TKIND_MAX is a bound and not a kind.
typedef enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    TKIND_MAX
} TYPEKIND;

// The order fixes the numbers, which are part of the platform's binary interface: SYS_WIN32 is 1
// and SYS_WIN64 is 3.
typedef enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 } SYSKIND;

typedef enum FUNCKIND {
    FUNC_VIRTUAL = 0,
    FUNC_PUREVIRTUAL,
    FUNC_NONVIRTUAL,
    FUNC_STATIC,
    FUNC_DISPATCH
} FUNCKIND;

// These are single bits with the same values as DISPATCH_METHOD, DISPATCH_PROPERTYGET,
// DISPATCH_PROPERTYPUT and DISPATCH_PROPERTYPUTREF, so a caller's wFlags can be tested against a
// function's invkind with a plain AND. Flags of 0x3, for example, match INVOKE_FUNC (1) and
// INVOKE_PROPERTYGET (2) but not INVOKE_PROPERTYPUT (4).
typedef enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;

// CC_PASCAL is a second name for 2, so a switch can't have a case for both it and CC_MSCPASCAL.
// CC_MAX is one past the last convention.
typedef enum CALLCONV {
    CC_FASTCALL = 0,
    CC_CDECL = 1,
    CC_MSCPASCAL = 2,
    CC_PASCAL = CC_MSCPASCAL,
    CC_MACPASCAL = 3,
    CC_STDCALL = 4,
    CC_FPFASTCALL = 5,
    CC_SYSCALL = 6,
    CC_MPWCDECL = 7,
    CC_MPWPASCAL = 8,
    CC_MAX = 9
} CALLCONV;

// Selects the valid member of the union in VARDESC: VAR_CONST goes with lpvarValue,
// VAR_PERINSTANCE with oInst.
typedef enum VARKIND { VAR_PERINSTANCE = 0, VAR_STATIC, VAR_CONST, VAR_DISPATCH } VARKIND;

// The highest bit, 0x4000, still fits the 16-bit wTypeFlags of TYPEATTR. The flag sets here give
// similar names different bits: "hidden" is 0x10 for a type, 0x40 for a function or variable and
// 0x4 for a library, so test a value only against its own set.
typedef enum TYPEFLAGS {
    TYPEFLAG_FAPPOBJECT = 0x1,
    TYPEFLAG_FCANCREATE = 0x2,
    TYPEFLAG_FLICENSED = 0x4,
    TYPEFLAG_FPREDECLID = 0x8,
    TYPEFLAG_FHIDDEN = 0x10,
    TYPEFLAG_FCONTROL = 0x20,
    TYPEFLAG_FDUAL = 0x40,
    TYPEFLAG_FNONEXTENSIBLE = 0x80,
    TYPEFLAG_FOLEAUTOMATION = 0x100,
    TYPEFLAG_FRESTRICTED = 0x200,
    TYPEFLAG_FAGGREGATABLE = 0x400,
    TYPEFLAG_FREPLACEABLE = 0x800,
    TYPEFLAG_FDISPATCHABLE = 0x1000,
    TYPEFLAG_FREVERSEBIND = 0x2000,
    TYPEFLAG_FPROXY = 0x4000
} TYPEFLAGS;

typedef enum FUNCFLAGS {
    FUNCFLAG_FRESTRICTED = 0x1,
    FUNCFLAG_FSOURCE = 0x2,
    FUNCFLAG_FBINDABLE = 0x4,
    FUNCFLAG_FREQUESTEDIT = 0x8,
    FUNCFLAG_FDISPLAYBIND = 0x10,
    FUNCFLAG_FDEFAULTBIND = 0x20,
    FUNCFLAG_FHIDDEN = 0x40,
    FUNCFLAG_FUSESGETLASTERROR = 0x80,
    FUNCFLAG_FDEFAULTCOLLELEM = 0x100,
    FUNCFLAG_FUIDEFAULT = 0x200,
    FUNCFLAG_FNONBROWSABLE = 0x400,
    FUNCFLAG_FREPLACEABLE = 0x800,
    FUNCFLAG_FIMMEDIATEBIND = 0x1000
} FUNCFLAGS;

// Nearly the same layout as FUNCFLAGS, but two bits differ: 0x1 is read-only here and restricted
// there, while 0x80 is restricted here and FUNCFLAG_FUSESGETLASTERROR there. Code shared between
// functions and variables has to treat those two apart.
typedef enum VARFLAGS {
    VARFLAG_FREADONLY = 0x1,
    VARFLAG_FSOURCE = 0x2,
    VARFLAG_FBINDABLE = 0x4,
    VARFLAG_FREQUESTEDIT = 0x8,
    VARFLAG_FDISPLAYBIND = 0x10,
    VARFLAG_FDEFAULTBIND = 0x20,
    VARFLAG_FHIDDEN = 0x40,
    VARFLAG_FRESTRICTED = 0x80,
    VARFLAG_FDEFAULTCOLLELEM = 0x100,
    VARFLAG_FUIDEFAULT = 0x200,
    VARFLAG_FNONBROWSABLE = 0x400,
    VARFLAG_FREPLACEABLE = 0x800,
    VARFLAG_FIMMEDIATEBIND = 0x1000
} VARFLAGS;

typedef enum LIBFLAGS {
    LIBFLAG_FRESTRICTED = 0x1,
    LIBFLAG_FCONTROL = 0x2,
    LIBFLAG_FHIDDEN = 0x4,
    LIBFLAG_FHASDISKIMAGE = 0x8
} LIBFLAGS;

// The choice LoadTypeLibEx takes about registration: REGKIND_REGISTER asks for it, REGKIND_NONE
// rules it out, and REGKIND_DEFAULT, the zero value, leaves it to the rule LoadTypeLib follows.
typedef enum REGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER, REGKIND_NONE } REGKIND;

// Bits returned by GetImplTypeFlags for one interface of a coclass. They combine: the default
// event interface carries FDEFAULT and FSOURCE, 0x3.
#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4
#define IMPLTYPEFLAG_FDEFAULTVTABLE 0x8

// Bits of PARAMDESC::wParamFlags. An [out, retval] parameter has 0x02 | 0x08 = 0x0A, and an
// optional one with a default value 0x10 | 0x20 = 0x30. PARAMFLAG_FHASDEFAULT must be tested
// before pparamdescex is read.
#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20
#define PARAMFLAG_FHASCUSTDATA 0x40

// Defined through the PARAMFLAG names because IDLDESC and PARAMDESC share storage in ELEMDESC, so
// a flag must have the same value whichever view reads it.
#define IDLFLAG_NONE PARAMFLAG_NONE
#define IDLFLAG_FIN PARAMFLAG_FIN
#define IDLFLAG_FOUT PARAMFLAG_FOUT
#define IDLFLAG_FLCID PARAMFLAG_FLCID
#define IDLFLAG_FRETVAL PARAMFLAG_FRETVAL

// In place of a member id, this asks GetDocumentation about the type itself instead of one of its
// members.
#define MEMBERID_NIL DISPID_UNKNOWN

// The casts are needed because these literals are too large for a signed 32-bit integer and would
// be unsigned; as HRESULTs they are negative, which is what FAILED tests.
#define TYPE_E_IOERROR ((HRESULT)0x80028CA2)
#define TYPE_E_UNKNOWNLCID ((HRESULT)0x8002802E)
#define TYPE_E_WRONGTYPEKIND ((HRESULT)0x8002802A)
#define TYPE_E_NAMECONFLICT ((HRESULT)0x8002802C)

// The two structures refer to each other: TYPEDESC points to an ARRAYDESC, which holds a TYPEDESC
// by value. TYPEDESC therefore has to be completed first.
struct tagTYPEDESC;
struct tagARRAYDESC;

// A type as a chain of nodes, with vt choosing the union member. A pointer to a pointer to a
// 32-bit integer is VT_PTR, whose lptdesc is VT_PTR, whose lptdesc is VT_I4. For simple types such
// as VT_I4 the union has no meaning and must not be followed.
struct tagTYPEDESC {
    union {
        struct tagTYPEDESC* lptdesc;  // VT_PTR, VT_SAFEARRAY
        struct tagARRAYDESC* lpadesc; // VT_CARRAY
        HREFTYPE hreftype;     // VT_USERDEFINED
    };
    VARTYPE vt;
};
typedef struct tagTYPEDESC TYPEDESC;

struct tagARRAYDESC {
    TYPEDESC tdescElem;
    USHORT cDims;
    // The first of cDims bounds, stored past the end of the declared structure. An allocation
    // needs room for cDims - 1 more: three dimensions take two extra bounds, and copying by sizeof
    // would lose them.
    SAFEARRAYBOUND rgbounds[1];
};
typedef struct tagARRAYDESC ARRAYDESC;

struct tagIDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
};
typedef struct tagIDLDESC IDLDESC;
typedef IDLDESC* LPIDLDESC;

// The default value of an optional parameter. varDefaultValue may hold a string, which belongs to
// the enclosing FUNCDESC and goes away with it, so copy the variant to keep it longer.
struct tagPARAMDESCEX {
    ULONG cBytes;
    VARIANTARG varDefaultValue;
};
typedef struct tagPARAMDESCEX PARAMDESCEX;
typedef PARAMDESCEX* LPPARAMDESCEX;

struct tagPARAMDESC {
    LPPARAMDESCEX pparamdescex;
    USHORT wParamFlags;
};
typedef struct tagPARAMDESC PARAMDESC;
typedef PARAMDESC* LPPARAMDESC;

// The type of a parameter, return value or variable with its flags. Both union members begin with
// a pointer-sized field followed by a 16-bit flag word, so wIDLFlags and wParamFlags are the same
// bits; only the PARAMDESC view gives access to a default value.
struct tagELEMDESC {
    TYPEDESC tdesc;
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
};
typedef struct tagELEMDESC ELEMDESC;
typedef ELEMDESC* LPELEMDESC;

// Obtained from GetTypeAttr and returned to the same ITypeInfo through ReleaseTypeAttr; nothing in
// it may be used after that. Its counts are the limits for the index-based calls: cFuncs for
// GetFuncDesc, cVars for GetVarDesc and cImplTypes for GetRefTypeOfImplType, each counted from 0.
struct tagTYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    // In bytes, not slots: the seven methods of IDispatch with 8-byte pointers make 56.
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    // Meaningful only when typekind is TKIND_ALIAS; it then describes the type that the alias
    // stands for.
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};
typedef struct tagTYPEATTR TYPEATTR;
typedef TYPEATTR* LPTYPEATTR;

// One callable function. lprgelemdescParam points to cParams entries in declaration order and
// lprgscode to cScodes entries; elemdescFunc describes the return value. A property with a getter
// and a setter has two of these with the same memid, told apart by invkind.
struct tagFUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    // Counts trailing optional VARIANT parameters. The platform uses -1 to mark a function whose
    // last parameter takes a variable number of arguments, so don't treat this as an unsigned
    // count.
    SHORT cParamsOpt;
    // Byte offset of the method in the vtable. With 8-byte pointers, 24 is slot 3, the first after
    // the three IUnknown methods; divide by the pointer size before using it as an index.
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};
typedef struct tagFUNCDESC FUNCDESC;
typedef FUNCDESC* LPFUNCDESC;

struct tagVARDESC {
    MEMBERID memid;
    LPOLESTR lpstrSchema;
    // varkind decides which member is valid. Reading lpvarValue when the variable isn't VAR_CONST
    // would take an instance offset for a pointer.
    union {
        ULONG oInst;
        VARIANT* lpvarValue;
    };
    ELEMDESC elemdescVar;
    WORD wVarFlags;
    VARKIND varkind;
};
typedef struct tagVARDESC VARDESC;
typedef VARDESC* LPVARDESC;

// The identity of a library: GUID, version, locale and system kind are also what UnRegisterTypeLib
// needs to find its registration. Give it back through ReleaseTLibAttr of the library that
// supplied it.
struct tagTLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    // The two parts are matched differently by LoadRegTypeLib: major exactly, minor as a minimum.
    // With 1.1, 1.4 and 2.0 registered, a request for 1.2 gets 1.4.
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};
typedef struct tagTLIBATTR TLIBATTR;
typedef TLIBATTR* LPTLIBATTR;

struct tagCUSTDATAITEM {
    GUID guid;
    VARIANTARG varValue;
};
typedef struct tagCUSTDATAITEM CUSTDATAITEM;
typedef CUSTDATAITEM* LPCUSTDATAITEM;

// A counted array as the GetAll...CustData methods fill it. Each item's varValue can own a string
// or an interface reference, so the items have to be cleared one by one before the array is given
// up.
struct tagCUSTDATA {
    DWORD cCustData;
    LPCUSTDATAITEM prgCustData;
};
typedef struct tagCUSTDATA CUSTDATA;
typedef CUSTDATA* LPCUSTDATA;

// Name binding is not offered by this layer; the interface is only named so
// that GetTypeComp has the platform's signature.
typedef struct ITypeComp ITypeComp;
// Lets the C vtable below name ITypeInfo2 in its This parameters before the structure is defined.
typedef struct ITypeInfo2 ITypeInfo2;

#ifdef __cplusplus
// The declaration order is the vtable layout that binary callers rely on, so methods can't be
// inserted, removed or reordered, and the C table below must keep the same order. Two ways of
// naming a member are used: a zero-based index for the descriptor calls and a MEMBERID for names,
// documentation and invocation; FUNCDESC and VARDESC carry the memid that links them.
struct ITypeInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
    // The first name is the member's own and the parameter names follow, so a method with two
    // named parameters fills three entries if cMaxNames allows. pcNames tells how many were
    // written; the caller frees those with SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                               UINT* pcNames) = 0;
    // First of two steps to an implemented or base interface: pass the resulting handle to
    // GetRefTypeInfo on this same object.
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    // rgszNames[0] is the member and the other names are its parameters, whose ids come back in
    // the same positions.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                                    MEMBERID* pMemId) = 0;
    // Calls a member of pvInstance from its description. rgvarg in DISPPARAMS holds the arguments
    // in reverse: for f(a, b, c), a is rgvarg[2] and c is rgvarg[0]. puArgErr uses that reversed
    // numbering too. pvInstance must really implement the described interface, since its vtable is
    // used through a bare pointer.
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                             EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName,
                                                       BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext,
                                                       BSTR* pBstrHelpFile) = 0;
    // Describes an entry point of a TKIND_MODULE type, which has either a name or an ordinal.
    // GetProcAddress in this layer resolves names only, so an ordinal alone can't be passed on to
    // it.
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind,
                                                  BSTR* pBstrDllName, BSTR* pBstrName,
                                                  WORD* pwOrdinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind,
                                                      PVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                     PVOID* ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    // Returns a library reference that the caller must release, and the index at which its
    // GetTypeInfo yields this type.
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    // The Release calls below return no status. Each descriptor has to go back to the object that
    // made it, through the call matching its kind, and before the last reference to that object is
    // dropped.
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) = 0;
};

// Extends the base vtable: three IUnknown slots and nineteen ITypeInfo slots come first, so
// GetTypeKind is slot 22 counting from 0.
struct ITypeInfo2 : public ITypeInfo {
    // Gives the kind without obtaining a TYPEATTR that would have to be released.
    virtual HRESULT STDMETHODCALLTYPE GetTypeKind(TYPEKIND* pTypeKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeFlags(ULONG* pTypeFlags) = 0;
    // Turns a memid into the index GetFuncDesc takes. invKind is needed because a getter and its
    // setter share one memid.
    virtual HRESULT STDMETHODCALLTYPE GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind,
                                                          UINT* pFuncIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarIndexOfMemId(MEMBERID memid, UINT* pVarIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCustData(REFGUID guid, VARIANT* pVarVal) = 0;
    // index here and in the calls below is the one used by the matching descriptor call, not a
    // memid; a memid goes through GetFuncIndexOfMemId or GetVarIndexOfMemId first.
    virtual HRESULT STDMETHODCALLTYPE GetFuncCustData(UINT index, REFGUID guid,
                                                      VARIANT* pVarVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamCustData(UINT indexFunc, UINT indexParam,
                                                       REFGUID guid, VARIANT* pVarVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarCustData(UINT index, REFGUID guid,
                                                     VARIANT* pVarVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeCustData(UINT index, REFGUID guid,
                                                          VARIANT* pVarVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation2(MEMBERID memid, LCID lcid,
                                                        BSTR* pbstrHelpString,
                                                        DWORD* pdwHelpStringContext,
                                                        BSTR* pbstrHelpStringDll) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllCustData(CUSTDATA* pCustData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllFuncCustData(UINT index, CUSTDATA* pCustData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllParamCustData(UINT indexFunc, UINT indexParam,
                                                          CUSTDATA* pCustData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllVarCustData(UINT index, CUSTDATA* pCustData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllImplTypeCustData(UINT index,
                                                             CUSTDATA* pCustData) = 0;
};

// The entry to a loaded library: types are reached by index, by GUID or by name, and each
// ITypeInfo handed out carries a reference for the caller to release. Slot order is fixed here as
// well.
struct ITypeLib : public IUnknown {
    // The one query that returns its answer directly, not through an HRESULT; valid indexes run
    // from 0 to this count minus 1.
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    // index is signed because -1 asks for the documentation of the library itself.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName,
                                                       BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext,
                                                       BSTR* pBstrHelpFile) = 0;
    // szNameBuf is writable since a match found without regard to case can be written back with
    // the library's spelling; don't pass a string literal.
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal,
                                             BOOL* pfName) = 0;
    // pcFound works both ways: on entry the room in ppTInfo and rgMemId, on return the number of
    // matches. The arrays run in parallel, and each returned ITypeInfo has to be released.
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal,
                                               ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                               USHORT* pcFound) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};
#else
// The ITypeInfo slots for C, with the interface name as a parameter so that This has the right
// type in both tables that expand it. Order and signatures must stay in step with the C++ class
// above, or C and C++ callers would reach different methods through the same slot.
#define KERF_ITYPEINFO_METHODS(I) \
    HRESULT(STDMETHODCALLTYPE* GetTypeAttr)(I* This, TYPEATTR** ppTypeAttr); \
    HRESULT(STDMETHODCALLTYPE* GetTypeComp)(I* This, ITypeComp** ppTComp); \
    HRESULT(STDMETHODCALLTYPE* GetFuncDesc)(I* This, UINT index, FUNCDESC** ppFuncDesc); \
    HRESULT(STDMETHODCALLTYPE* GetVarDesc)(I* This, UINT index, VARDESC** ppVarDesc); \
    HRESULT(STDMETHODCALLTYPE* GetNames)(I* This, MEMBERID memid, BSTR* rgBstrNames, \
                                         UINT cMaxNames, UINT* pcNames); \
    HRESULT(STDMETHODCALLTYPE* GetRefTypeOfImplType)(I* This, UINT index, HREFTYPE* pRefType); \
    HRESULT(STDMETHODCALLTYPE* GetImplTypeFlags)(I* This, UINT index, INT* pImplTypeFlags); \
    HRESULT(STDMETHODCALLTYPE* GetIDsOfNames)(I* This, LPOLESTR* rgszNames, UINT cNames, \
                                              MEMBERID* pMemId); \
    HRESULT(STDMETHODCALLTYPE* Invoke)(I* This, PVOID pvInstance, MEMBERID memid, WORD wFlags, \
                                       DISPPARAMS* pDispParams, VARIANT* pVarResult, \
                                       EXCEPINFO* pExcepInfo, UINT* puArgErr); \
    HRESULT(STDMETHODCALLTYPE* GetDocumentation)(I* This, MEMBERID memid, BSTR* pBstrName, \
                                                 BSTR* pBstrDocString, DWORD* pdwHelpContext, \
                                                 BSTR* pBstrHelpFile); \
    HRESULT(STDMETHODCALLTYPE* GetDllEntry)(I* This, MEMBERID memid, INVOKEKIND invKind, \
                                            BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal); \
    HRESULT(STDMETHODCALLTYPE* GetRefTypeInfo)(I* This, HREFTYPE hRefType, ITypeInfo** ppTInfo); \
    HRESULT(STDMETHODCALLTYPE* AddressOfMember)(I* This, MEMBERID memid, INVOKEKIND invKind, \
                                                PVOID* ppv); \
    HRESULT(STDMETHODCALLTYPE* CreateInstance)(I* This, IUnknown* pUnkOuter, REFIID riid, \
                                               PVOID* ppvObj); \
    HRESULT(STDMETHODCALLTYPE* GetMops)(I* This, MEMBERID memid, BSTR* pBstrMops); \
    HRESULT(STDMETHODCALLTYPE* GetContainingTypeLib)(I* This, ITypeLib** ppTLib, UINT* pIndex); \
    void(STDMETHODCALLTYPE* ReleaseTypeAttr)(I* This, TYPEATTR* pTypeAttr); \
    void(STDMETHODCALLTYPE* ReleaseFuncDesc)(I* This, FUNCDESC* pFuncDesc); \
    void(STDMETHODCALLTYPE* ReleaseVarDesc)(I* This, VARDESC* pVarDesc);
typedef struct ITypeInfoVtbl {
    KERF_IUNKNOWN_METHODS(ITypeInfo)
    KERF_ITYPEINFO_METHODS(ITypeInfo)
} ITypeInfoVtbl;
struct ITypeInfo {
    const ITypeInfoVtbl* lpVtbl;
};

// C has no inheritance, so the inherited slots are repeated in front. That common prefix is what
// lets an ITypeInfo2 pointer be used as an ITypeInfo pointer.
typedef struct ITypeInfo2Vtbl {
    KERF_IUNKNOWN_METHODS(ITypeInfo2)
    KERF_ITYPEINFO_METHODS(ITypeInfo2)
    HRESULT(STDMETHODCALLTYPE* GetTypeKind)(ITypeInfo2* This, TYPEKIND* pTypeKind);
    HRESULT(STDMETHODCALLTYPE* GetTypeFlags)(ITypeInfo2* This, ULONG* pTypeFlags);
    HRESULT(STDMETHODCALLTYPE* GetFuncIndexOfMemId)(ITypeInfo2* This, MEMBERID memid,
                                                    INVOKEKIND invKind, UINT* pFuncIndex);
    HRESULT(STDMETHODCALLTYPE* GetVarIndexOfMemId)(ITypeInfo2* This, MEMBERID memid,
                                                   UINT* pVarIndex);
    HRESULT(STDMETHODCALLTYPE* GetCustData)(ITypeInfo2* This, REFGUID guid, VARIANT* pVarVal);
    HRESULT(STDMETHODCALLTYPE* GetFuncCustData)(ITypeInfo2* This, UINT index, REFGUID guid,
                                                VARIANT* pVarVal);
    HRESULT(STDMETHODCALLTYPE* GetParamCustData)(ITypeInfo2* This, UINT indexFunc, UINT indexParam,
                                                 REFGUID guid, VARIANT* pVarVal);
    HRESULT(STDMETHODCALLTYPE* GetVarCustData)(ITypeInfo2* This, UINT index, REFGUID guid,
                                               VARIANT* pVarVal);
    HRESULT(STDMETHODCALLTYPE* GetImplTypeCustData)(ITypeInfo2* This, UINT index, REFGUID guid,
                                                    VARIANT* pVarVal);
    HRESULT(STDMETHODCALLTYPE* GetDocumentation2)(ITypeInfo2* This, MEMBERID memid, LCID lcid,
                                                  BSTR* pbstrHelpString,
                                                  DWORD* pdwHelpStringContext,
                                                  BSTR* pbstrHelpStringDll);
    HRESULT(STDMETHODCALLTYPE* GetAllCustData)(ITypeInfo2* This, CUSTDATA* pCustData);
    HRESULT(STDMETHODCALLTYPE* GetAllFuncCustData)(ITypeInfo2* This, UINT index,
                                                   CUSTDATA* pCustData);
    HRESULT(STDMETHODCALLTYPE* GetAllParamCustData)(ITypeInfo2* This, UINT indexFunc,
                                                    UINT indexParam, CUSTDATA* pCustData);
    HRESULT(STDMETHODCALLTYPE* GetAllVarCustData)(ITypeInfo2* This, UINT index,
                                                  CUSTDATA* pCustData);
    HRESULT(STDMETHODCALLTYPE* GetAllImplTypeCustData)(ITypeInfo2* This, UINT index,
                                                       CUSTDATA* pCustData);
} ITypeInfo2Vtbl;
struct ITypeInfo2 {
    const ITypeInfo2Vtbl* lpVtbl;
};

// Mirrors the C++ ITypeLib slot by slot; a change to one has to be made in the other.
typedef struct ITypeLibVtbl {
    KERF_IUNKNOWN_METHODS(ITypeLib)
    UINT(STDMETHODCALLTYPE* GetTypeInfoCount)(ITypeLib* This);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfo)(ITypeLib* This, UINT index, ITypeInfo** ppTInfo);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfoType)(ITypeLib* This, UINT index, TYPEKIND* pTKind);
    HRESULT(STDMETHODCALLTYPE* GetTypeInfoOfGuid)(ITypeLib* This, REFGUID guid,
                                                  ITypeInfo** ppTinfo);
    HRESULT(STDMETHODCALLTYPE* GetLibAttr)(ITypeLib* This, TLIBATTR** ppTLibAttr);
    HRESULT(STDMETHODCALLTYPE* GetTypeComp)(ITypeLib* This, ITypeComp** ppTComp);
    HRESULT(STDMETHODCALLTYPE* GetDocumentation)(ITypeLib* This, INT index, BSTR* pBstrName,
                                                 BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                                 BSTR* pBstrHelpFile);
    HRESULT(STDMETHODCALLTYPE* IsName)(ITypeLib* This, LPOLESTR szNameBuf, ULONG lHashVal,
                                       BOOL* pfName);
    HRESULT(STDMETHODCALLTYPE* FindName)(ITypeLib* This, LPOLESTR szNameBuf, ULONG lHashVal,
                                         ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound);
    void(STDMETHODCALLTYPE* ReleaseTLibAttr)(ITypeLib* This, TLIBATTR* pTLibAttr);
} ITypeLibVtbl;
struct ITypeLib {
    const ITypeLibVtbl* lpVtbl;
};
#endif
typedef ITypeInfo* LPTYPEINFO;
typedef ITypeInfo2* LPTYPEINFO2;
typedef ITypeLib* LPTYPELIB;

KERF_BEGIN_DECLS
// szFile is a .tlb file or a module whose "TYPELIB" resource 1 (or N, with
// "\N" appended to the path) holds the library. Malformed data gives
// TYPE_E_INVDATAREAD (TYPE_E_UNSUPFORMAT for another format), a file that is
// neither gives TYPE_E_CANTLOADLIBRARY. As on the platform, LoadTypeLib
// registers the library only when szFile names no directory.
HRESULT WINAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// As LoadTypeLib, but with the registration choice made explicit by regkind. Pass REGKIND_NONE to
// inspect a library without touching the registry.
HRESULT WINAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// Finds the library's path under HKEY_CLASSES_ROOT\TypeLib and loads it:
// the same major version with the highest minor version not below
// wVerMinor; the locale, then its language, then neutral; in a 64-bit
// process "win64", then "win32".
HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                              ITypeLib** pptlib);
// Looks up the registered path without loading the library. The path is a BSTR for the caller to
// free with SysFreeString.
HRESULT WINAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid,
                                     BSTR* path);
// Writes TypeLib\{LIBID}\<major>.<minor> (help string, FLAGS, HELPDIR,
// <lcid>\<syskind> = path) and Interface\{IID} for dispatch, dual and
// oleautomation interfaces; registry failures give TYPE_E_REGISTRYACCESS.
HRESULT WINAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes what RegisterTypeLib wrote for that system kind; E_INVALIDARG when
// it is not registered.
HRESULT WINAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                 SYSKIND syskind);
KERF_END_DECLS

// ---- Layer extension (not a platform name) ----
KERF_BEGIN_DECLS
// Reads a library from bytes in memory, exactly as LoadTypeLib reads a
// file. For tests and the fuzz target.
HRESULT kerf_LoadTypeLibFromMemory(const void* data, size_t size, ITypeLib** pptlib);
KERF_END_DECLS

#ifdef __cplusplus
namespace kerf {
// C++ spelling of the C function: it passes the arguments and the HRESULT through unchanged, so a
// successful call leaves the caller with a library reference to release.
inline HRESULT LoadTypeLibFromMemory(const void* data, size_t size, ITypeLib** pptlib) {
    return kerf_LoadTypeLibFromMemory(data, size, pptlib);
}
}
#endif
