// Keeps C++ exceptions inside the component: a COM method's body runs
// through GuardedCall, so a caller in another runtime only ever sees an
// HRESULT.
#pragma once

#include <new>

#include "kerf_platform.h"

namespace kerf {

template <typename Body>
HRESULT GuardedCall(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace kerf
