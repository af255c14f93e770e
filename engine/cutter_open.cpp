// Open and the properties of the opened input (stub, being written).
#include "cutter.h"

namespace kerf {
HRESULT STDMETHODCALLTYPE CKerfmark::Open(BSTR) { return kCutterFailure; }
HRESULT STDMETHODCALLTYPE CKerfmark::SetDeleteIntervalInterface(IUnknown*) { return S_OK; }
HRESULT STDMETHODCALLTYPE CKerfmark::get_Duration(double* pVal) { *pVal = 0; return S_OK; }
HRESULT STDMETHODCALLTYPE CKerfmark::get_Format(BSTR*) { return S_OK; }
void CKerfmark::ReleaseAll() {}
}  // namespace kerf
