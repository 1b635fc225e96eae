// GrowableArray: the registration lists (properties, check handlers). They
// start empty; an append that finds the array full moves it to a new,
// zero-filled SMM pool block with room for 8 more items. A failed growth
// leaves the array as it was.
#pragma once

#include "nvar/driver_state.h"
#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {

inline constexpr UINT32 REGISTRATION_GROWTH = 8;

template <typename T>
struct GrowableArray {
  T* Items;
  UINT32 Count;
  UINT32 Capacity;
};

template <typename T>
EFI_STATUS GrowableAppend(DriverState& Driver, GrowableArray<T>* Array, const T& Item) {
  if (Array->Count == Array->Capacity) {
    const UINT32 capacity = Array->Capacity + REGISTRATION_GROWTH;
    if (capacity < Array->Capacity) return EFI_OUT_OF_RESOURCES;
    void* block = nullptr;
    if (EFI_ERROR(SmmAllocatePool(Driver, sizeof(T) * static_cast<UINTN>(capacity), &block)) ||
        block == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    ZeroMem(block, sizeof(T) * static_cast<UINTN>(capacity));
    if (Array->Items != nullptr) {
      CopyMem(block, Array->Items, sizeof(T) * static_cast<UINTN>(Array->Count));
      SmmFreePool(Driver, Array->Items);
    }
    Array->Items = static_cast<T*>(block);
    Array->Capacity = capacity;
  }
  Array->Items[Array->Count++] = Item;
  return EFI_SUCCESS;
}

// Releases the block (not the items it points at).
template <typename T>
void GrowableRelease(DriverState& Driver, GrowableArray<T>* Array) {
  if (Array->Items != nullptr) SmmFreePool(Driver, Array->Items);
  *Array = GrowableArray<T>{};
}

}  // namespace nvar
