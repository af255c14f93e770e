#include "module.h"

namespace kerf {
namespace {
volatile LONG lock_count = 0;
}

void ModuleLock() { InterlockedIncrement(&lock_count); }
void ModuleUnlock() { InterlockedDecrement(&lock_count); }
LONG ModuleLockCount() { return InterlockedCompareExchange(&lock_count, 0, 0); }

}  // namespace kerf
