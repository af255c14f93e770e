#include "cutter.h"
namespace kerf {
HRESULT STDMETHODCALLTYPE CKerfmark::Save(BSTR) { return S_FALSE; }
HRESULT STDMETHODCALLTYPE CKerfmark::Close() { return S_OK; }
HRESULT STDMETHODCALLTYPE CKerfmark::get_Progress(LONG* pVal) { *pVal = 0; return S_OK; }
DWORD WINAPI CKerfmark::WorkerEntry(LPVOID) { return 0; }
void CKerfmark::RunCut() {}
bool CKerfmark::WritePacket(AVPacket*) { return true; }
void CKerfmark::FlushVideoBefore(int, int64_t) {}
}  // namespace kerf
