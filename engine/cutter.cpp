// Creation and destruction of the cutter object, and the narrow/wide
// string conversions it uses at the interface.
#include "cutter.h"

#include <cstring>

#include "media_file_name.h"
#include "module.h"

namespace kerf {

CKerfmark::CKerfmark() { ModuleLock(); }

// The host closes before it releases its last reference. Should it not, a
// worker still running would outlive the object it works on, so the object
// stops it and gives back what it holds, as Close would.
CKerfmark::~CKerfmark() {
    if (worker_thread || interval_provider || input_ctx || output_ctx) Close();
    ModuleUnlock();
}

bool IsPipeOrSocket(const char* name) {
    const MediaFileName read = ReadMediaFileName(name);
    return read.IsLocalFile() && kerf_IsPipeOrSocket(read.path.c_str());
}

void SetErrorSentence(const std::string& sentence) {
    ICreateErrorInfo* created = nullptr;
    if (FAILED(CreateErrorInfo(&created)) || !created) return;
    BSTR description = BstrFromNarrow(sentence.c_str());
    created->SetGUID(IID_IKerfmark);
    created->SetSource(const_cast<LPOLESTR>(KERF_WIDE("Kerfmarker.Kerfmark")));
    if (description) created->SetDescription(description);
    SysFreeString(description);
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(created->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        SetErrorInfo(0, info);
        info->Release();
    }
    created->Release();
}

void ClearErrorInfo() { SetErrorInfo(0, nullptr); }

HRESULT CKerfmark::Fail(const std::string& sentence) {
    SetErrorSentence(sentence);
    return kCutterFailure;
}

bool NarrowFromBstr(BSTR wide, std::string& narrow) {
    narrow.clear();
    const int length = int(SysStringLen(wide));
    if (length == 0) return true;
    const int needed =
        WideCharToMultiByte(KERF_CP_MEDIA, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    narrow.resize(size_t(needed));
    return WideCharToMultiByte(KERF_CP_MEDIA, 0, wide, length, narrow.data(), needed, nullptr,
                               nullptr) == needed;
}

BSTR BstrFromNarrow(const char* narrow) {
    const int length = narrow ? int(std::strlen(narrow)) : 0;
    if (length == 0) return SysAllocStringLen(nullptr, 0);
    const int needed = MultiByteToWideChar(KERF_CP_MEDIA, 0, narrow, length, nullptr, 0);
    if (needed <= 0) return nullptr;
    BSTR wide = SysAllocStringLen(nullptr, UINT(needed));
    if (wide) MultiByteToWideChar(KERF_CP_MEDIA, 0, narrow, length, wide, needed);
    return wide;
}

}  // namespace kerf
