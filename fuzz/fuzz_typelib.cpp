// Fuzz target: the type-library reader. The bytes become a file that
// LoadTypeLib reads (a compiled library, or a module whose resource holds
// one); then every description the library offers is walked: library
// attributes and documentation, each type's attributes, functions,
// variables, parameter types, names, documentation and referenced types.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fuzz_support.h"

namespace {

// Bounds of the walk: a library may claim thousands of members, each
// referring on to other types; every one is visited a few levels deep only,
// so that the work per input stays bounded by the input's size.
constexpr int kMaxReferenceDepth = 2;
// Capacity of the name array in WalkMember, passed to GetNames and used again to clamp the count
// it returns.
constexpr UINT kMaxNames = 32;
// Applied separately to the functions and to the variables of a type, so one type gives at most
// 512 members.
constexpr UINT kMaxMembers = 256;
// Kept much lower than kMaxMembers, because each entry can start a complete WalkType of another
// type.
constexpr UINT kMaxImplementedTypes = 16;

// SysFreeString accepts null, so callers start their strings at null and pass them here without
// checking whether the call that fills them succeeded.
void FreeAll(std::initializer_list<BSTR> strings) {
    for (BSTR s : strings) SysFreeString(s);
}

// Declared ahead because WalkType and WalkTypeDesc call each other through user-defined
// references.
void WalkType(ITypeInfo* info, int depth);

// A type description: pointers, arrays and user-defined references.
void WalkTypeDesc(ITypeInfo* owner, const TYPEDESC* desc, int depth) {
    // The step limit ends a chain that is very long or leads back to itself; a null link ends it
    // too.
    for (int steps = 0; desc && steps < 16; ++steps) {
        switch (desc->vt) {
            case VT_PTR:
            case VT_SAFEARRAY:
                desc = desc->lptdesc;
                continue;
            case VT_CARRAY:
                // Checked here because the array descriptor is read at once, while a null lptdesc
                // is caught by the loop condition.
                if (!desc->lpadesc) return;
                for (USHORT d = 0; d < desc->lpadesc->cDims && d < 64; ++d)
                    (void)desc->lpadesc->rgbounds[d].cElements;
                desc = &desc->lpadesc->tdescElem;
                continue;
            case VT_USERDEFINED: {
                ITypeInfo* referenced = nullptr;
                // An hreftype has meaning only to the type info it came from, so the owner has to
                // resolve it.
                if (SUCCEEDED(owner->GetRefTypeInfo(desc->hreftype, &referenced)) && referenced) {
                    WalkType(referenced, depth + 1);
                    referenced->Release();
                }
                return;
            }
            default:
                return;
        }
    }
}

void WalkElem(ITypeInfo* owner, const ELEMDESC& elem, int depth) {
    WalkTypeDesc(owner, &elem.tdesc, depth);
    // The default value exists only when the flag is set, so both the flag and the pointer are
    // tested. VariantCopy duplicates any string, so clearing the copy leaves the descriptor's own
    // value intact.
    if (elem.paramdesc.pparamdescex && (elem.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT)) {
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, &elem.paramdesc.pparamdescex->varDefaultValue);
        VariantClear(&copy);
    }
}

// Names and documentation of one member, and the way back from its names.
void WalkMember(ITypeInfo* info, ITypeInfo2* info2, MEMBERID memid) {
    BSTR names[kMaxNames] = {};
    UINT count = 0;
    if (SUCCEEDED(info->GetNames(memid, names, kMaxNames, &count))) {
        // The count comes from the reader; without the clamp, a larger one would run past the
        // array in the copy and in the freeing loop.
        if (count > kMaxNames) count = kMaxNames;
        // Only the pointers are copied. The strings still belong to names and are freed once,
        // after the lookup has used them.
        std::vector<LPOLESTR> asked(names, names + count);
        std::vector<MEMBERID> ids(count);
        if (count > 0) info->GetIDsOfNames(asked.data(), count, ids.data());
        for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
    }
    BSTR name = nullptr, doc = nullptr, help_file = nullptr;
    DWORD context = 0;
    info->GetDocumentation(memid, &name, &doc, &context, &help_file);
    FreeAll({name, doc, help_file});
    if (info2) {
        BSTR help_string = nullptr, help_dll = nullptr;
        info2->GetDocumentation2(memid, 0, &help_string, &context, &help_dll);
        FreeAll({help_string, help_dll});
        VARIANT custom;
        VariantInit(&custom);
        // The result is ignored: the VARIANT was initialised first, so clearing it is valid
        // whether or not a value was stored.
        info2->GetCustData(GUID_NULL, &custom);
        VariantClear(&custom);
    }
}

void WalkFunctions(ITypeInfo* info, ITypeInfo2* info2, const TYPEATTR& attr, int depth) {
    for (UINT i = 0; i < attr.cFuncs && i < kMaxMembers; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func)) || !func) continue;
        WalkElem(info, func->elemdescFunc, depth);
        for (SHORT p = 0; p < func->cParams && func->lprgelemdescParam; ++p)
            WalkElem(info, func->lprgelemdescParam[p], depth);
        for (SHORT s = 0; s < func->cScodes && func->lprgscode; ++s) (void)func->lprgscode[s];
        WalkMember(info, info2, func->memid);
        if (info2) {
            UINT index = 0;
            // The invoke kind is needed along with the member id, since a property's get and put
            // functions share one id.
            info2->GetFuncIndexOfMemId(func->memid, func->invkind, &index);
        }
        info->ReleaseFuncDesc(func);
    }
}

void WalkVariables(ITypeInfo* info, ITypeInfo2* info2, const TYPEATTR& attr, int depth) {
    for (UINT i = 0; i < attr.cVars && i < kMaxMembers; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var)) || !var) continue;
        WalkElem(info, var->elemdescVar, depth);
        // lpvarValue shares a union with the instance offset, so it is a pointer only for
        // VAR_CONST.
        if (var->varkind == VAR_CONST && var->lpvarValue) {
            VARIANT copy;
            VariantInit(&copy);
            VariantCopy(&copy, var->lpvarValue);
            VariantClear(&copy);
        }
        WalkMember(info, info2, var->memid);
        if (info2) {
            UINT index = 0;
            info2->GetVarIndexOfMemId(var->memid, &index);
        }
        info->ReleaseVarDesc(var);
    }
}

void WalkImplementedTypes(ITypeInfo* info, const TYPEATTR& attr, int depth) {
    for (UINT i = 0; i < attr.cImplTypes && i < kMaxImplementedTypes; ++i) {
        INT flags = 0;
        info->GetImplTypeFlags(i, &flags);
        HREFTYPE reference = 0;
        // A base type is reached in two steps: its index gives a reference handle, which
        // GetRefTypeInfo then turns into a type info.
        if (FAILED(info->GetRefTypeOfImplType(i, &reference))) continue;
        ITypeInfo* base = nullptr;
        if (SUCCEEDED(info->GetRefTypeInfo(reference, &base)) && base) {
            WalkType(base, depth + 1);
            base->Release();
        }
    }
}

void WalkType(ITypeInfo* info, int depth) {
    // A library's own type starts at depth 0. Its base is walked at 1 and that type's base at 2;
    // the next arrives with 3 and returns here before anything is acquired.
    if (depth > kMaxReferenceDepth) return;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)) || !attr) return;
    void* raw = nullptr;
    ITypeInfo2* info2 = nullptr;
    // When the query fails, info2 stays null and the helpers skip their ITypeInfo2 calls. On
    // success it holds a reference, released below.
    if (SUCCEEDED(info->QueryInterface(IID_ITypeInfo2, &raw))) info2 = static_cast<ITypeInfo2*>(raw);
    if (attr->typekind == TKIND_ALIAS) WalkTypeDesc(info, &attr->tdescAlias, depth);
    WalkFunctions(info, info2, *attr, depth);
    WalkVariables(info, info2, *attr, depth);
    WalkImplementedTypes(info, *attr, depth);
    // MEMBERID_NIL asks for the documentation of the type itself instead of a member's.
    WalkMember(info, info2, MEMBERID_NIL);
    if (info2) {
        TYPEKIND kind;
        ULONG flags = 0;
        info2->GetTypeKind(&kind);
        info2->GetTypeFlags(&flags);
        info2->Release();
    }
    ITypeLib* containing = nullptr;
    UINT index = 0;
    if (SUCCEEDED(info->GetContainingTypeLib(&containing, &index)) && containing) {
        ITypeInfo* again = nullptr;
        if (SUCCEEDED(containing->GetTypeInfoOfGuid(attr->guid, &again)) && again) again->Release();
        containing->Release();
    }
    // Released last, because the walks above and the GUID lookup all read from attr.
    info->ReleaseTypeAttr(attr);
}

void WalkLibrary(ITypeLib* lib) {
    TLIBATTR* lib_attr = nullptr;
    if (SUCCEEDED(lib->GetLibAttr(&lib_attr)) && lib_attr) lib->ReleaseTLibAttr(lib_attr);
    const UINT count = lib->GetTypeInfoCount();
    // One index past the end as well: the reader must refuse it.
    for (INT i = -1; i <= INT(count) && i < 4096; ++i) {
        // Index -1 stands for the library itself, so the first round fetches the library's own
        // name and documentation.
        BSTR name = nullptr, doc = nullptr, help_file = nullptr;
        DWORD context = 0;
        lib->GetDocumentation(i, &name, &doc, &context, &help_file);
        if (name) {
            BOOL found = FALSE;
            lib->IsName(name, 0, &found);
            ITypeInfo* infos[4] = {};
            MEMBERID ids[4] = {};
            // On input this is the room in both arrays, on output the number of matches; each type
            // info returned carries a reference to release.
            USHORT wanted = 4;
            if (SUCCEEDED(lib->FindName(name, 0, infos, ids, &wanted)))
                for (USHORT f = 0; f < wanted && f < 4; ++f)
                    if (infos[f]) infos[f]->Release();
        }
        FreeAll({name, doc, help_file});
        // The library entry has no type info, and -1 cast to UINT would become a huge index.
        if (i < 0) continue;
        TYPEKIND kind;
        lib->GetTypeInfoType(UINT(i), &kind);
        ITypeInfo* info = nullptr;
        if (SUCCEEDED(lib->GetTypeInfo(UINT(i), &info)) && info) {
            WalkType(info, 0);
            info->Release();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once per process; each input overwrites the same file.
    static const std::string path = kerf::fuzz::ScratchPath("library.tlb");
    if (!kerf::fuzz::WriteWholeFile(path, data, size)) return 0;
    const std::u16string wide(path.begin(), path.end());
    ITypeLib* lib = nullptr;
    // REGKIND_NONE loads the library without registering it, so inputs leave no registry entries
    // behind.
    if (SUCCEEDED(LoadTypeLibEx(wide.c_str(), REGKIND_NONE, &lib)) && lib) {
        WalkLibrary(lib);
        lib->Release();
    }
    return 0;
}
