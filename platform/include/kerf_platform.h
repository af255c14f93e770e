// The one header through which the engine and the shell reach the Win32,
// COM and OLE Automation API. Built with Winelib it is the real API from
// Wine's headers; otherwise it is this layer's own implementation of the
// same names, types and layouts.
#pragma once

#if defined(KERF_WINELIB)
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <objbase.h>
#else
#include "win/types.h"
#include "win/kernel.h"
#include "win/com.h"
#include "win/oleauto.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/typelib.h"
#endif
