// Loads the component module and creates a cutter object through the
// module's class object, as any host of an in-process server does.
#pragma once

#include <string>

#include "kerfmark_interfaces.h"

namespace kerfcut {

// The module is KERFCUT_MODULE from the environment when set, otherwise the
// module installed with this program (../lib/libkerfmarker.so from its
// folder), otherwise the module built with it. On failure, error says why in words.
HRESULT CreateCutter(IKerfmark** cutter, std::string& error);

}  // namespace kerfcut
