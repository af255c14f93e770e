/*
 * Each conversion calls the code-page functions twice, first without a buffer to learn the size,
 * then to fill a string of that size. The pointer-only overloads measure the text and pass it on.
 * A failed size query gives an empty string.
 */
#include "layer_strings.h"

#include <cstring>

namespace kerf::platform {

std::u16string WideFromAnsi(const char* text, size_t length) {
    // The conversion call rejects a zero length as an invalid parameter, so empty text is answered
    // here.
    if (length == 0) return {};
    const int needed = MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
    if (needed <= 0) return {};
    std::u16string out(size_t(needed), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, int(length), out.data(), needed);
    return out;
}

std::string AnsiFromWide(const char16_t* text, size_t length) {
    if (length == 0) return {};
    const int needed =
        WideCharToMultiByte(CP_ACP, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(size_t(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, int(length), out.data(), needed, nullptr, nullptr);
    return out;
}

std::optional<std::u16string> WideFromAnsi(LPCSTR text) {
    if (!text) return std::nullopt;
    return WideFromAnsi(text, std::strlen(text));
}

std::string AnsiFromWide(LPCWSTR text) {
    if (!text) return {};
    return AnsiFromWide(text, size_t(lstrlenW(text)));
}

}  // namespace kerf::platform
