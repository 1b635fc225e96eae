// ScratchPool: one buffer cut into three equal slices, used as temporary
// store images and as name and data buffers of store copies. At most three
// slices are in use at once; every path that takes one gives it back.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

inline constexpr UINT32 kScratchSlices = 3;

// Allocates the pool from SMM pool with slices of at least SliceSize bytes
// and records it in the StoreList.
EFI_STATUS ScratchPoolCreate(DriverState& Driver, UINTN SliceSize);
void ScratchPoolDestroy(DriverState& Driver);
UINTN ScratchSliceSize(const DriverState& Driver);

// The lowest free slice, or null when the pool is absent, Size exceeds a
// slice or all three are in use.
UINT8* ScratchAcquire(DriverState& Driver, UINTN Size);
// Frees the slice that starts exactly at Slice; other pointers are ignored.
void ScratchRelease(DriverState& Driver, const void* Slice);

// A fresh, erased, empty store of Size bytes on a slice with the memory
// backend; EFI_OUT_OF_RESOURCES when no slice is free.
EFI_STATUS ScratchStoreCreate(DriverState& Driver, NvarStore* Store, UINTN Size,
                              UINT32 RecordsOffset, UINT8 Flags);

}  // namespace nvar
