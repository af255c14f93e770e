// BSTR with the platform's layout: a 32-bit byte count, the characters, and
// a 16-bit terminator. The pointer handed out addresses the characters.
#include <cstdlib>
#include <cstring>

#include "kerf_platform.h"

namespace {

BSTR AllocateBytes(const void* src, UINT byte_length) {
    // Count + payload + a 16-bit terminator (rounded so a byte-length BSTR
    // of odd size still ends in a full NUL character).
    const size_t total = sizeof(DWORD) + size_t(byte_length) + sizeof(OLECHAR) + 1;
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block) return nullptr;
    const DWORD count = byte_length;
    std::memcpy(block, &count, sizeof count);
    unsigned char* chars = block + sizeof(DWORD);
    if (src)
        std::memcpy(chars, src, byte_length);
    else
        std::memset(chars, 0, byte_length);
    std::memset(chars + byte_length, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(chars);
}

unsigned char* BlockOf(BSTR s) { return reinterpret_cast<unsigned char*>(s) - sizeof(DWORD); }

}  // namespace

extern "C" {

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    return SysAllocStringLen(psz, UINT(lstrlenW(psz)));
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > (0x7FFFFFFFu - 16) / sizeof(OLECHAR)) return nullptr;
    return AllocateBytes(strIn, ui * UINT(sizeof(OLECHAR)));
}

BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) {
    if (len > 0x7FFFFFFFu - 16) return nullptr;
    return AllocateBytes(psz, len);
}

UINT WINAPI SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD count;
    std::memcpy(&count, BlockOf(bstr), sizeof count);
    return count;
}

UINT WINAPI SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / UINT(sizeof(OLECHAR)); }

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(BlockOf(bstrString));
}

}  // extern "C"
