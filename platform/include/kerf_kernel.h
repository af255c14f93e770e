// The kernel part of the Win32 API, without COM: threads, critical
// sections, interlocked operations, and the file checks on media library
// names (kerf_SameFile, kerf_IsPipeOrSocket, kerf_IsSpecialFile,
// KERF_CP_MEDIA). The engine includes this alone; kerf_platform.h adds COM
// and OLE Automation to it. Built for Windows it is the system's API;
// otherwise this layer's own.
#pragma once

#if defined(_WIN32)
// NOMINMAX keeps min/max free for the standard library.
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

#ifdef __cplusplus
#include <string>

#include "win/windows_extras.h"
#endif
#else
#include "win/types.h"
#include "win/kernel.h"
#ifdef __cplusplus
#include "win/posix_files.h"
#endif
#endif
