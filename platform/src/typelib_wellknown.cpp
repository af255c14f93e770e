// IUnknown and IDispatch as the standard OLE type library describes them,
// for the running process (table offsets in its pointer size).
// Libraries refer to these two by import; the layer does not read the
// standard library itself, so it carries their descriptions here. Types of
// that library that are only referred to (GUID, DISPPARAMS, EXCEPINFO) stay
// unresolved references.
#include "typelib_model.h"

namespace kerf::typelib {
namespace {

constexpr GUID kIUnknownGuid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kIDispatchGuid = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

TypeNode Plain(VARTYPE vt) {
    TypeNode node;
    node.vt = vt;
    return node;
}

// Wraps one node per level: PointerTo(PointerTo(Plain(VT_VOID))) describes void**, the outer node
// holding the inner one in its list.
TypeNode PointerTo(TypeNode inner) {
    TypeNode node;
    node.vt = VT_PTR;
    node.inner.push_back(std::move(inner));
    return node;
}

// href holds the marker kUnresolvedRef instead of a reference that could be followed.
TypeNode Unresolved() {
    TypeNode node;
    node.vt = VT_USERDEFINED;
    node.href = kUnresolvedRef;
    return node;
}

ParamModel Param(const char16_t* name, TypeNode type, USHORT flags) {
    ParamModel param;
    param.name = name;
    param.has_name = true;
    param.type = std::move(type);
    param.flags = flags;
    return param;
}

// slot counts table entries from 0, and oVft is the byte offset made from it: slot 3 is at 24 with
// 8-byte pointers and at 12 with 4-byte ones. The functions made here are restricted stdcall pure
// virtuals.
FuncModel Func(MEMBERID memid, const char16_t* name, int slot, unsigned pointer_size,
               TypeNode ret, std::vector<ParamModel> params) {
    FuncModel func;
    func.memid = memid;
    func.name = name;
    func.funckind = FUNC_PUREVIRTUAL;
    func.invkind = INVOKE_FUNC;
    func.callconv = CC_STDCALL;
    func.oVft = SHORT(slot * int(pointer_size));
    func.wFuncFlags = FUNCFLAG_FRESTRICTED;
    func.ret = std::move(ret);
    func.params = std::move(params);
    return func;
}

// The three functions fill slots 0 to 2, and their member ids count up from 0x60000000 in step.
// The order must match the real table, since callers reach a function by its offset.
std::vector<FuncModel> UnknownFuncs(unsigned ptr) {
    std::vector<FuncModel> funcs;
    funcs.push_back(Func(0x60000000, u"QueryInterface", 0, ptr, Plain(VT_HRESULT),
                         {Param(u"riid", PointerTo(Unresolved()), PARAMFLAG_FIN),
                          Param(u"ppvObj", PointerTo(PointerTo(Plain(VT_VOID))), PARAMFLAG_FOUT)}));
    // AddRef and Release return the count itself as an unsigned 32-bit number, not an HRESULT.
    funcs.push_back(Func(0x60000001, u"AddRef", 1, ptr, Plain(VT_UI4), {}));
    funcs.push_back(Func(0x60000002, u"Release", 2, ptr, Plain(VT_UI4), {}));
    return funcs;
}

// Lists just what IDispatch adds. Slots start at 3 because the three functions of IUnknown come
// first in the table; the member ids start a series of their own at 0x60010000.
std::vector<FuncModel> DispatchFuncs(unsigned ptr) {
    std::vector<FuncModel> funcs;
    funcs.push_back(Func(0x60010000, u"GetTypeInfoCount", 3, ptr, Plain(VT_HRESULT),
                         {Param(u"pctinfo", PointerTo(Plain(VT_UINT)), PARAMFLAG_FOUT)}));
    funcs.push_back(Func(0x60010001, u"GetTypeInfo", 4, ptr, Plain(VT_HRESULT),
                         {Param(u"itinfo", Plain(VT_UINT), PARAMFLAG_FIN),
                          Param(u"lcid", Plain(VT_UI4), PARAMFLAG_FIN),
                          Param(u"pptinfo", PointerTo(PointerTo(Plain(VT_VOID))), PARAMFLAG_FOUT)}));
    funcs.push_back(Func(0x60010002, u"GetIDsOfNames", 5, ptr, Plain(VT_HRESULT),
                         {Param(u"riid", PointerTo(Unresolved()), PARAMFLAG_FIN),
                          Param(u"rgszNames", PointerTo(PointerTo(Plain(VT_I1))), PARAMFLAG_FIN),
                          Param(u"cNames", Plain(VT_UINT), PARAMFLAG_FIN),
                          Param(u"lcid", Plain(VT_UI4), PARAMFLAG_FIN),
                          Param(u"rgdispid", PointerTo(Plain(VT_I4)), PARAMFLAG_FOUT)}));
    funcs.push_back(Func(0x60010003, u"Invoke", 6, ptr, Plain(VT_HRESULT),
                         {Param(u"dispidMember", Plain(VT_I4), PARAMFLAG_FIN),
                          Param(u"riid", PointerTo(Unresolved()), PARAMFLAG_FIN),
                          Param(u"lcid", Plain(VT_UI4), PARAMFLAG_FIN),
                          Param(u"wFlags", Plain(VT_UI2), PARAMFLAG_FIN),
                          Param(u"pdispparams", PointerTo(Unresolved()), PARAMFLAG_FIN),
                          Param(u"pvarResult", PointerTo(Plain(VT_VARIANT)), PARAMFLAG_FOUT),
                          Param(u"pexcepinfo", PointerTo(Unresolved()), PARAMFLAG_FOUT),
                          Param(u"puArgErr", PointerTo(Plain(VT_UINT)), PARAMFLAG_FOUT)}));
    return funcs;
}

TypeInfoModel MakeIUnknown(unsigned ptr) {
    TypeInfoModel info;
    info.kind = TKIND_INTERFACE;
    info.guid = kIUnknownGuid;
    info.name = u"IUnknown";
    info.flags = TYPEFLAG_FHIDDEN;
    // An interface instance is a single pointer to its table, so its size and its alignment are
    // both one pointer.
    info.cbSizeInstance = ptr;
    info.cbAlignment = WORD(ptr);
    info.cbSizeVft = WORD(3 * ptr);
    info.funcs = UnknownFuncs(ptr);
    return info;
}

TypeInfoModel MakeIDispatch(unsigned ptr) {
    TypeInfoModel info;
    info.kind = TKIND_INTERFACE;
    info.guid = kIDispatchGuid;
    info.name = u"IDispatch";
    info.flags = TYPEFLAG_FRESTRICTED;
    info.cbSizeInstance = ptr;
    info.cbAlignment = WORD(ptr);
    // The table size counts the inherited entries too: 3 from IUnknown and 4 of its own, 56 bytes
    // with 8-byte pointers. funcs holds the 4 alone.
    info.cbSizeVft = WORD(7 * ptr);
    info.funcs = DispatchFuncs(ptr);
    // The base is named by reference, which is how a reader finds the three functions missing from
    // funcs.
    info.impls.push_back({kWellKnownIUnknown, 0});
    return info;
}

}  // namespace

// Built on the first call, once even if threads race for it, as the language guarantees for local
// statics. The reference stays good until the program ends, so callers need not copy or free it.
const TypeInfoModel& WellKnownIUnknown() {
    static const TypeInfoModel info = MakeIUnknown(sizeof(void*));
    return info;
}

const TypeInfoModel& WellKnownIDispatch() {
    static const TypeInfoModel info = MakeIDispatch(sizeof(void*));
    return info;
}

}  // namespace kerf::typelib
