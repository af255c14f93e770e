// Apartments: a thread's COM initialisations are counted per thread. The
// first CoInitialize answers S_OK, later ones S_FALSE, as on the platform.
#include "kerf_platform.h"

namespace {
thread_local LONG apartment_depth = 0;
}

extern "C" {

HRESULT WINAPI CoInitialize(LPVOID) { return apartment_depth++ == 0 ? S_OK : S_FALSE; }

void WINAPI CoUninitialize() {
    if (apartment_depth > 0) --apartment_depth;
}

}  // extern "C"
