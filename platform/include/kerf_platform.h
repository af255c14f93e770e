// The one header through which the shell and the hosts reach the Win32,
// COM and OLE Automation API (the engine takes the kernel part alone,
// kerf_kernel.h). Built for Windows it is the real API from the
// system's headers; otherwise it is this layer's own implementation of the
// same names, types and layouts.
//
// Beyond the API's names it gives the few spellings that differ between
// the two, so that the sources need no #if of their own:
//   KERF_WIDE("text")     a WCHAR string or character literal (WCHAR is
//                         char16_t in our layer, the 2-byte wchar_t on
//                         Windows)
//   kerf::WideString      a std::basic_string of WCHAR
//   KERF_CP_MEDIA         the code page of file and format names exchanged
//                         with the media library
//   kerf_ModuleOfAddress  the module that holds an address
//   kerf_SameFile, kerf_IsPipeOrSocket, kerf_IsSpecialFile  file checks on
//                         media library names
#pragma once

#ifdef __cplusplus
#include <string>
#endif

#include "kerf_kernel.h"

#if defined(_WIN32)
#include <objbase.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <shellapi.h>
#include <shlwapi.h>

#define KERF_WIDE(text) L##text
#else
#include "win/com.h"
#include "win/oleauto.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/typelib.h"

#define KERF_WIDE(text) u##text
#endif

// The engine's and the shell's own spellings; hosts written in C include
// this header too.
#ifdef __cplusplus
namespace kerf {
typedef std::basic_string<WCHAR> WideString;
}
#endif
