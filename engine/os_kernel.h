// The part of the platform the engine uses: threads, critical sections and
// the file checks on media library names. The kernel API only; the
// component's COM side stays in the shell.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <windows.h>

#include "win/windows_extras.h"
#else
#include "win/types.h"
#include "win/kernel.h"
#include "win/posix_files.h"
#endif
