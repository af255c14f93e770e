// GUIDs in registry form, task memory, and ProgID lookups.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "classes_root.h"

namespace {

constexpr int kGuidChars = 38;  // "{8-4-4-4-12}" without the terminator

// The integer fields are laid out high byte first so that one loop prints all 16 bytes: Data1
// 0x00020400 becomes 00 02 04 00. Data4 is already a byte array and is copied as it stands. Dashes
// go before bytes 4, 6, 8 and 10, which makes 1 + 32 + 4 + 1 = 38 characters.
void FormatGuid(const GUID& guid, OLECHAR out[kGuidChars + 1]) {
    static const char kHex[] = "0123456789ABCDEF";
    BYTE bytes[16];
    for (int i = 0; i < 4; ++i) bytes[i] = BYTE(guid.Data1 >> (24 - 8 * i));
    bytes[4] = BYTE(guid.Data2 >> 8);
    bytes[5] = BYTE(guid.Data2);
    bytes[6] = BYTE(guid.Data3 >> 8);
    bytes[7] = BYTE(guid.Data3);
    std::memcpy(bytes + 8, guid.Data4, 8);
    int pos = 0;
    out[pos++] = u'{';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = u'-';
        out[pos++] = char16_t(kHex[bytes[i] >> 4]);
        out[pos++] = char16_t(kHex[bytes[i] & 0xF]);
    }
    out[pos++] = u'}';
    out[pos] = 0;
}

int HexValue(OLECHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits in either case.
bool ParseGuid(LPCOLESTR text, GUID& guid) {
    // The length check comes first and makes the fixed positions below valid to read; lstrlenW
    // gives 0 for null, so null text fails here. The GUID is written only after the whole text has
    // parsed, so a failure leaves the caller's value untouched.
    if (lstrlenW(text) != kGuidChars || text[0] != u'{' || text[kGuidChars - 1] != u'}') return false;
    BYTE bytes[16];
    int pos = 1;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[pos++] != u'-') return false;
        }
        const int high = HexValue(text[pos]), low = HexValue(text[pos + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = BYTE(high * 16 + low);
        pos += 2;
    }
    guid.Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
    guid.Data2 = WORD((bytes[4] << 8) | bytes[5]);
    guid.Data3 = WORD((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return true;
}

// The string is in task memory, so the caller frees it with CoTaskMemFree.
HRESULT AllocatedGuidString(const GUID& guid, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
    if (!*out) return E_OUTOFMEMORY;
    FormatGuid(guid, *out);
    return S_OK;
}

// How many CurVer links CLSIDFromProgID follows before giving up on a loop.
constexpr int kMaxCurVerHops = 8;

}  // namespace

namespace kerf::platform {

bool ReadClassesRootString(const std::u16string& path, std::u16string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    if (ok) {
        // Stored text may lack a terminator or have an odd byte count, so the buffer has a
        // character to spare. After the read, size is what was returned: "ab" stored with its
        // terminator is 6 bytes, giving 3 characters, and the trimming below leaves 2.
        std::u16string text(size / sizeof(OLECHAR) + 1, u'\0');
        size = DWORD(text.size() * sizeof(OLECHAR));
        ok = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                              &size) == ERROR_SUCCESS;
        text.resize(size / sizeof(OLECHAR));
        while (!text.empty() && text.back() == 0) text.pop_back();
        out = text;
    }
    RegCloseKey(key);
    return ok;
}

}  // namespace kerf::platform

using kerf::platform::ReadClassesRootString;

extern "C" {

// A zero-byte request still asks for one byte, so a null result means that the allocation failed.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }

void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // The buffer needs room for 39 characters, terminator included, and 39 is also the count
    // returned. A smaller one is left untouched.
    if (!lpsz || cchMax < kGuidChars + 1) return 0;
    FormatGuid(rguid, lpsz);
    return kGuidChars + 1;
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    return AllocatedGuidString(rclsid, lplpsz);
}

HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) {
    return AllocatedGuidString(rclsid, lplpsz);
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    if (!lpsz) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    // A parse failure leaves the caller's IID as it was, whereas CLSIDFromString clears its
    // result.
    return ParseGuid(lpsz, *lpiid) ? S_OK : E_INVALIDARG;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    if (!lpsz) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    if (ParseGuid(lpsz, *pclsid)) return S_OK;
    // Text that starts with a brace but does not parse is a malformed GUID, so only other text is
    // looked up as a ProgID.
    if (lpsz[0] != u'{' && SUCCEEDED(CLSIDFromProgID(lpsz, pclsid))) return S_OK;
    *pclsid = GUID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    *lpclsid = GUID_NULL;
    std::u16string progid = lpszProgID;
    // Hop 0 is the name as given, so the CLSID of up to 8 CurVer successors is tried after it. The
    // first name with a CLSID ends the search, even if that value does not parse; an empty CurVer
    // ends it too.
    for (int hop = 0; hop <= kMaxCurVerHops && !progid.empty(); ++hop) {
        std::u16string text;
        if (ReadClassesRootString(progid + u"\\CLSID", text))
            return ParseGuid(text.c_str(), *lpclsid) ? S_OK : CO_E_CLASSSTRING;
        if (!ReadClassesRootString(progid + u"\\CurVer", text)) break;
        progid = text;
    }
    return CO_E_CLASSSTRING;
}

HRESULT WINAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    OLECHAR guid[kGuidChars + 1];
    FormatGuid(clsid, guid);
    std::u16string progid;
    if (!ReadClassesRootString(u"CLSID\\" + std::u16string(guid) + u"\\ProgID", progid) || progid.empty())
        return REGDB_E_CLASSNOTREG;
    // One character more than the text, for the terminator. It is task memory, which the caller
    // frees with CoTaskMemFree.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((progid.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::copy(progid.begin(), progid.end(), out);
    out[progid.size()] = 0;
    *lplpszProgID = out;
    return S_OK;
}

}  // extern "C"
