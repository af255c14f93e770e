// Apartments: a thread's COM initialisations are counted per thread. The
// first CoInitialize answers S_OK, later ones S_FALSE, as on the platform.
#include "classes_root.h"

namespace {
thread_local LONG apartment_depth = 0;
}

namespace kerf::platform {
bool ThreadHasApartment() { return apartment_depth > 0; }
}  // namespace kerf::platform

extern "C" {

HRESULT WINAPI CoInitialize(LPVOID) { return apartment_depth++ == 0 ? S_OK : S_FALSE; }

void WINAPI CoUninitialize() {
    if (apartment_depth > 0) --apartment_depth;
}

}  // extern "C"
