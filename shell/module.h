// Module-wide state of the in-process server: the lock count that decides
// whether the module may unload.
#pragma once

#include "kerf_platform.h"

namespace kerf {

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

}  // namespace kerf
