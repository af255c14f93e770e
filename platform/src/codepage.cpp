// Code-page conversion between UTF-16 and narrow strings. The "ANSI code
// page of the calling thread" is the character set of the thread's locale;
// the plain ASCII "C"/"POSIX" locale counts as UTF-8, the convention for
// file names on this system.
#include <iconv.h>
#include <langinfo.h>

#include <cstring>
#include <string>

#include "kerf_platform.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsUtf8Name(const char* charset) {
    return std::strcmp(charset, "UTF-8") == 0 || std::strcmp(charset, "utf8") == 0 ||
           std::strcmp(charset, "ANSI_X3.4-1968") == 0 || std::strcmp(charset, "ASCII") == 0;
}

// The narrow character set behind a code page; empty means UTF-8.
std::string CharsetFor(UINT code_page) {
    // CP_UTF8 is settled without the locale. The other accepted code pages all get the locale's
    // character set, so CP_ACP, CP_THREAD_ACP and CP_OEMCP behave alike.
    if (code_page == CP_UTF8) return {};
    const char* charset = nl_langinfo(CODESET);
    if (!charset || !*charset || IsUtf8Name(charset)) return {};
    return charset;
}

// Reads one code point from UTF-16; lone surrogates come back as kReplacement.
char32_t NextCodePoint(const WCHAR* s, size_t n, size_t& i) {
    // Needs i < n on entry and moves i past what it read: one unit, or two for a pair. D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired high surrogate consumes itself
    // alone, so the unit after it is read afresh.
    char32_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
            return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
        return kReplacement;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return kReplacement;
    return c;
}

// The lead byte carries the length and the top bits, and each following byte six more bits: 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Reverses the pair arithmetic of NextCodePoint: 0x1F600 less 0x10000 is 0xF600, which splits into
// D83D and DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
        out += char16_t(c);
    }
}

// Converts one code point with iconv; false when the character set lacks it.
bool EncodeWithIconv(iconv_t cd, char32_t c, std::string& out) {
    std::u16string unit;
    AppendUtf16(unit, c);
    char* in = reinterpret_cast<char*>(unit.data());
    size_t in_left = unit.size() * sizeof(char16_t);
    char buffer[16];
    char* outp = buffer;
    size_t out_left = sizeof buffer;
    // Returns to the initial shift state first, since a failed character before this one may have
    // left the descriptor midway.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &in_left, &outp, &out_left) == size_t(-1)) return false;
    // Writes the sequence a stateful character set needs to get back to its initial state, so each
    // character's bytes stand on their own. Nothing is appended to out until both calls have
    // succeeded.
    if (iconv(cd, nullptr, nullptr, &outp, &out_left) == size_t(-1)) return false;
    out.append(buffer, size_t(outp - buffer));
    return true;
}

// Converts one code point at a time, so a character the set lacks costs one default character and
// the rest still converts.
bool Narrow(UINT code_page, const WCHAR* s, size_t n, char default_char, std::string& out,
            bool& used_default) {
    const std::string charset = CharsetFor(code_page);
    iconv_t cd = iconv_t(-1);
    if (!charset.empty()) {
        cd = iconv_open(charset.c_str(), "UTF-16LE");
        if (cd == iconv_t(-1)) return false;
    }
    for (size_t i = 0; i < n;) {
        const char32_t c = NextCodePoint(s, n, i);
        if (cd == iconv_t(-1)) {
            // NextCodePoint returns U+FFFD both for a lone surrogate and for a real U+FFFD in the
            // input. The unit just read tells them apart, and only the surrogate is replaced.
            if (c == kReplacement && s[i - 1] != kReplacement) {
                out += default_char;
                used_default = true;
            } else {
                AppendUtf8(out, c);
            }
        } else if (!EncodeWithIconv(cd, c, out)) {
            out += default_char;
            used_default = true;
        }
    }
    if (cd != iconv_t(-1)) iconv_close(cd);
    return true;
}

// Decodes UTF-8; malformed sequences become U+FFFD, one per bad byte.
void WidenUtf8(const unsigned char* s, size_t n, std::u16string& out) {
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2
                                  : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (s[i + k] & 0x3F);
        }
        // The smallest value allowed for each sequence length, which rejects overlong forms: C0 80
        // decodes to 0, below 0x80, so it yields two U+FFFD, one per byte. The table is indexed
        // only while ok holds, so never with -1.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            out += char16_t(kReplacement);
            ++i;
            continue;
        }
        AppendUtf16(out, c);
        i += size_t(extra) + 1;
    }
}

bool Widen(UINT code_page, const char* s, size_t n, std::u16string& out) {
    const std::string charset = CharsetFor(code_page);
    if (charset.empty()) {
        WidenUtf8(reinterpret_cast<const unsigned char*>(s), n, out);
        return true;
    }
    iconv_t cd = iconv_open("UTF-16LE", charset.c_str());
    if (cd == iconv_t(-1)) return false;
    char* in = const_cast<char*>(s);
    size_t in_left = n;
    // Each pass yields at most 256 units. E2BIG only means that the buffer is full; iconv has
    // moved in past what it converted, so the next pass goes on from there. A sequence cut off at
    // the end of the input takes the replacement path, so the loop still ends.
    while (in_left > 0) {
        char16_t buffer[256];
        char* outp = reinterpret_cast<char*>(buffer);
        size_t out_left = sizeof buffer;
        const size_t rc = iconv(cd, &in, &in_left, &outp, &out_left);
        out.append(buffer, size_t(outp - reinterpret_cast<char*>(buffer)) / sizeof(char16_t));
        if (rc == size_t(-1) && errno != E2BIG) {  // an invalid byte: replace and skip it
            out += char16_t(kReplacement);
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return true;
}

bool KnownCodePage(UINT code_page) {
    return code_page == CP_ACP || code_page == CP_THREAD_ACP || code_page == CP_UTF8 ||
           code_page == CP_OEMCP;
}

// Shared ending of both conversions. Capacity 0 asks for the size; a buffer that is too small gets
// nothing written and the call returns 0. Counts are in Char units and include a terminator only
// if the input did.
template <typename Char>
int Deliver(const std::basic_string<Char>& result, Char* dest, int capacity) {
    if (result.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = int(result.size());
    if (capacity == 0) return needed;
    if (needed > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dest, result.data(), result.size() * sizeof(Char));
    return needed;
}

}  // namespace

extern "C" {

int WINAPI lstrlenW(LPCWSTR s) {
    if (!s) return 0;
    int n = 0;
    while (s[n]) ++n;
    return n;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) || !KnownCodePage(CodePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The terminator is converted too when the length is given as -1.
    const size_t n = cchWideChar < 0 ? size_t(lstrlenW(lpWideCharStr)) + 1 : size_t(cchWideChar);
    std::string result;
    bool used_default = false;
    // Only the first byte of the caller's default character is used, and it is ignored for
    // CP_UTF8, where '?' is written.
    const char default_char = lpDefaultChar && CodePage != CP_UTF8 ? lpDefaultChar[0] : '?';
    if (!Narrow(CodePage, lpWideCharStr, n, default_char, result, used_default)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Stored before the buffer size is checked, so a call that only asks for the size reports it
    // too.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = used_default ? TRUE : FALSE;
    return Deliver(result, lpMultiByteStr, cbMultiByte);
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) || !KnownCodePage(CodePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means terminated text, and the terminator is converted with it: "abc"
    // counts as 4 bytes.
    const size_t n = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
    std::u16string result;
    if (!Widen(CodePage, lpMultiByteStr, n, result)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Deliver(result, lpWideCharStr, cchWideChar);
}

}  // extern "C"
