// Self-registration of the module: what DllRegisterServer and
// DllUnregisterServer do.
#pragma once

#include "kerf_platform.h"

namespace kerf {

// Writes the application identifier's entries, the class registration of
// CKerfmark and the type library's registration, stopping at the first
// failure.
HRESULT RegisterServer();
// Removes the class registration, the type library's registration and the
// application identifier's entries, stopping at the first failure.
HRESULT UnregisterServer();

}  // namespace kerf
