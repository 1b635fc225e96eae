// MemoryBackend: the backend of stores that live in memory only (the
// volatile store, scratch images, a memory-only non-volatile store). Every
// change goes to the image alone, so nothing can fail except a call with a
// null range.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// Fills the nine operations and points the backend at its driver.
void MemoryBackendInit(StoreBackend* Backend, DriverState* Driver);

}  // namespace nvar
