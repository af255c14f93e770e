// VARIANT life cycle and SAFEARRAY storage. An array descriptor is preceded
// by 16 bytes holding its element type, as FADF_HAVEVARTYPE arrays are on
// the platform; its elements live in a separate block.
#include <cstdlib>
#include <cstring>

#include "kerf_platform.h"

namespace {

constexpr size_t kPrefix = 16;

// Zero means the type cannot be stored in an array; SafeArrayCreate turns it into a null result.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1: case VT_UI1: return 1;
        case VT_I2: case VT_UI2: case VT_BOOL: return 2;
        case VT_I4: case VT_UI4: case VT_R4: case VT_INT: case VT_UINT: case VT_ERROR: return 4;
        case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
        case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
        case VT_VARIANT: return sizeof(VARIANT);
        case VT_DECIMAL: return sizeof(DECIMAL);
        default: return 0;
    }
}

// The flags tell ClearElements what the elements own and how to release it.
USHORT FeaturesFor(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
        case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEVARTYPE;
        case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEVARTYPE;
        case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
        default: return FADF_HAVEVARTYPE;
    }
}

// Works on descriptors from SafeArrayCreate alone, since it reads the bytes in front of psa.
VARTYPE StoredType(SAFEARRAY* psa) {
    VARTYPE vt;
    std::memcpy(&vt, reinterpret_cast<unsigned char*>(psa) - kPrefix, sizeof vt);
    return vt;
}

// Bounds of 2 and 3 give 6; one empty dimension makes the product 0.
size_t ElementCount(const SAFEARRAY* psa) {
    size_t count = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) count *= psa->rgsabound[d].cElements;
    return count;
}

// Releases what the elements own but leaves the stale pointers in the block, so the block has to
// be freed next, as SafeArrayDestroy does.
void ClearElements(SAFEARRAY* psa) {
    if (!psa->pvData) return;
    const size_t count = ElementCount(psa);
    for (size_t i = 0; i < count; ++i) {
        void* element = static_cast<unsigned char*>(psa->pvData) + i * psa->cbElements;
        if (psa->fFeatures & FADF_BSTR) {
            SysFreeString(*static_cast<BSTR*>(element));
        } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            if (auto* unknown = *static_cast<IUnknown**>(element)) unknown->Release();
        } else if (psa->fFeatures & FADF_VARIANT) {
            VariantClear(static_cast<VARIANT*>(element));
        }
    }
}

}  // namespace

extern "C" {

// Releases nothing, so it is for fresh storage or for a value already released.
void WINAPI VariantInit(VARIANTARG* pvarg) {
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    // A reference owns nothing: what it points at belongs to someone else.
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            // A locked array cannot go; pvarg then keeps its type and its array.
            if (FAILED(hr)) return hr;
        } else {
            switch (vt & VT_TYPEMASK) {
                case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
                case VT_UNKNOWN:
                case VT_DISPATCH:
                    if (pvarg->punkVal) pvarg->punkVal->Release();
                    break;
                default: break;
            }
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    const ULONG element_size = ElementSize(vt);
    if (!element_size || cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
    // SAFEARRAY already has room for one bound, so only cDims - 1 more are added.
    const size_t header = kPrefix + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    // calloc leaves cLocks at 0 and pvData null.
    auto* block = static_cast<unsigned char*>(std::calloc(1, header));
    if (!block) return nullptr;
    std::memcpy(block, &vt, sizeof vt);
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    psa->cDims = USHORT(cDims);
    psa->fFeatures = FeaturesFor(vt);
    psa->cbElements = element_size;
    // The platform stores bounds last dimension first.
    size_t count = 1;
    for (UINT d = 0; d < cDims; ++d) {
        psa->rgsabound[d] = rgsabound[cDims - 1 - d];
        count *= rgsabound[d].cElements;
        // Caps the elements at 2 GB in all, checked after each dimension. For 4-byte elements the
        // count may reach 536870912.
        if (count > (size_t(1) << 31) / element_size) {
            std::free(block);
            return nullptr;
        }
    }
    // An array without elements is valid and has no data block.
    if (count) {
        // Zeroed elements are null strings, null pointers or VT_EMPTY variants, so an array can be
        // destroyed before it is filled.
        psa->pvData = std::calloc(count, element_size);
        if (!psa->pvData) {
            std::free(block);
            return nullptr;
        }
    }
    return psa;
}

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    ClearElements(psa);
    std::free(psa->pvData);
    // The allocation began kPrefix bytes before psa.
    std::free(reinterpret_cast<unsigned char*>(psa) - kPrefix);
    return S_OK;
}

HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    // The lock keeps SafeArrayDestroy from freeing the data; it takes one SafeArrayUnaccessData
    // for each call to lift it.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    // Keeps the count from wrapping below zero, which would leave the array locked.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    *pvt = StoredType(psa);
    return S_OK;
}

}  // extern "C"
