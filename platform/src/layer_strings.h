// Conversions between the layer's UTF-16 strings and narrow ANSI strings,
// shared by the parts of the layer that take both A and W names.
#pragma once

#include <optional>
#include <string>

#include "kerf_platform.h"

namespace kerf::platform {

// `length` in code units; the result holds exactly that many converted.
std::u16string WideFromAnsi(const char* text, size_t length);
std::string AnsiFromWide(const char16_t* text, size_t length);

// Null stays null (nullopt): several calls give a null name a meaning.
std::optional<std::u16string> WideFromAnsi(LPCSTR text);
std::string AnsiFromWide(LPCWSTR text);

}  // namespace kerf::platform
