// Counting store changes: every operation of a store backend that may
// change a store image (or where the image lies) counts one for the
// backend's driver, before it acts. A driver whose count has not moved
// has stores holding the bytes they held.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/store_backend.h"

namespace nvar {

inline void NoteStoreChange(StoreBackend* Backend, UINT64 Count = 1) {
  if (Backend != nullptr && Backend->Driver != nullptr) Backend->Driver->StoreChanges += Count;
}

}  // namespace nvar
