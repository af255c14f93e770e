// The one header through which the engine and the shell reach the Win32,
// COM and OLE Automation API. Built with Winelib it is the real API from
// Wine's headers; otherwise it is this layer's own implementation of the
// same names, types and layouts.
#pragma once

#if defined(KERF_WINELIB)
// Wine's headers, compiled with -UWINE_UNICODE_NATIVE -fno-short-wchar so
// that WCHAR is char16_t as in our own layer. NOMINMAX keeps min/max free
// for the standard library.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "win/winelib_extras.h"
#else
#include "win/types.h"
#include "win/kernel.h"
#include "win/com.h"
#include "win/oleauto.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/typelib.h"
#endif
