// ScratchPool: one buffer cut into three equal slices, used as temporary
// store images and as name and data buffers of store copies. At most three
// slices are in use at once; every path that takes one gives it back.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/nvar_store.h"
#include "nvar/store_backend.h"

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

// ScratchStoreCreate for an image that a store copy is about to fill:
// only the head, the first record's place and the GuidTable's room are
// erased. The rest of the records area keeps what the slice held and
// stands for erased bytes: a writer that needs erased bytes at Free asks
// EraseAhead first (the record writer does), and whoever writes records
// there directly needs nothing erased at all. Whatever reads the image
// reads only its records, below Free, and its GuidTable. At most one such
// store is open at a time (while one is, this creates an erased store);
// it closes with its slice.
EFI_STATUS ScratchStoreCreateUnerased(DriverState& Driver, NvarStore* Store, UINTN Size,
                                      UINT32 RecordsOffset, UINT8 Flags);

// Erases the Length bytes at Store's Free (those inside the records area)
// when Store is the open unerased scratch store; does nothing otherwise.
// Inline: the record writer asks it at every append.
void EraseUnerased(DriverState& Driver, UINT8* At, UINTN Length);
inline void EraseAhead(NvarStore* Store, UINTN Length) {
  DriverState* driver = Store->Backend != nullptr ? Store->Backend->Driver : nullptr;
  if (driver != nullptr && driver->UnerasedStore == Store) {
    EraseUnerased(*driver, Store->Free, Length);
  }
}

}  // namespace nvar
