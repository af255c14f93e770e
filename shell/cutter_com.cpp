// COM identity of the cutter object: IUnknown, IDispatch, IProvideClassInfo.
#include "cutter.h"

namespace kerf {

HRESULT STDMETHODCALLTYPE CKerfmark::QueryInterface(REFIID riid, void** ppv) {
    if (outer_unknown) return outer_unknown->QueryInterface(riid, ppv);
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* found = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKerfmark) ||
        IsEqualIID(riid, IID_IDispatch))
        found = static_cast<IKerfmark*>(this);
    else if (IsEqualIID(riid, IID_IProvideClassInfo))
        found = static_cast<IProvideClassInfo*>(this);
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
}

ULONG STDMETHODCALLTYPE CKerfmark::AddRef() {
    if (outer_unknown) return outer_unknown->AddRef();
    return ++ref_count;
}

ULONG STDMETHODCALLTYPE CKerfmark::Release() {
    if (outer_unknown) return outer_unknown->Release();
    const ULONG left = --ref_count;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE CKerfmark::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CKerfmark::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CKerfmark::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE CKerfmark::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                            EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE CKerfmark::GetClassInfo(ITypeInfo**) { return E_NOTIMPL; }

}  // namespace kerf
