// Small lookups under HKEY_CLASSES_ROOT and the apartment state, shared by
// the COM parts of the layer.
#pragma once

#include <string>

#include "kerf_platform.h"

namespace kerf::platform {

// The default value of HKEY_CLASSES_ROOT\<path>, when it is a string.
bool ReadClassesRootString(const std::u16string& path, std::u16string& out);

// Whether the calling thread is inside CoInitialize/CoUninitialize.
bool ThreadHasApartment();

}  // namespace kerf::platform
