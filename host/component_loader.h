// Creates a cutter object, as any host of an in-process server does: on
// Linux through the class object of the module it loads
// (component_loader.cpp), on Windows through the registered class
// (component_loader_win.cpp, CoCreateInstance in the caller's apartment).
#pragma once

#include <string>

#include "kerfmark_interfaces.h"

namespace kerfcut {

// Linux: the module is KERFCUT_MODULE from the environment when set,
// otherwise the module installed with this program (../lib/libkerfmarker.so
// from its folder), otherwise the module built with it.
// Windows: the class the ProgID Kerfmarker.Kerfmark names, or else its
// class ID, as registered for this program's bitness.
// On failure, error says why in words.
HRESULT CreateCutter(IKerfmark** cutter, std::string& error);

}  // namespace kerfcut
