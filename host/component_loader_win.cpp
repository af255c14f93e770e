// Windows: the cutter comes from the registered component, as any COM
// client gets it; which DLL serves it is the registry's business (the one
// registered for this program's bitness).
#include <cstdio>

#include "component_loader.h"

namespace kerfcut {

namespace {

// The ProgID names the class in both registry views. Its keys are shared
// by the 32- and 64-bit registrations, so unregistering either DLL removes
// them; the class ID of the other view still leads to its DLL.
CLSID RegisteredClass() {
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromProgID(L"Kerfmarker.Kerfmark", &clsid))) return clsid;
    return CLSID_CKerfmark;
}

std::string Describe(HRESULT hr) {
    if (hr == REGDB_E_CLASSNOTREG)
        return sizeof(void*) == 8
                   ? "the component is not registered for 64-bit programs (regsvr32 x64\\kerfmarker.dll)"
                   : "the component is not registered for 32-bit programs (regsvr32 x86\\kerfmarker.dll)";
    char code[64];
    std::snprintf(code, sizeof code, "the registered component could not create a cutter (0x%08lX)",
                  static_cast<unsigned long>(hr));
    return code;
}

}  // namespace

HRESULT CreateCutter(IKerfmark** cutter, std::string& error) {
    *cutter = nullptr;
    const HRESULT hr = CoCreateInstance(RegisteredClass(), nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IKerfmark, reinterpret_cast<void**>(cutter));
    if (FAILED(hr)) error = Describe(hr);
    return hr;
}

}  // namespace kerfcut
