#include "write/scratch_pool.h"

#include "store/store_ops.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {
namespace {

UINT8* SliceAt(const DriverState& Driver, UINT32 Index) {
  return Driver.Stores->ScratchBase + Index * ScratchSliceSize(Driver);
}

}  // namespace

EFI_STATUS ScratchPoolCreate(DriverState& Driver, UINTN SliceSize) {
  if (Driver.Stores == nullptr || SliceSize == 0) return EFI_INVALID_PARAMETER;
  // Every slice starts 8-byte aligned, whatever size the store has: slices
  // hold names (CHAR16) and store images read with aligned loads.
  UINTN slice = 0;
  if (!CheckedAdd(SliceSize, 7, &slice)) return EFI_OUT_OF_RESOURCES;
  slice &= ~static_cast<UINTN>(7);
  UINTN total = 0;
  if (!CheckedMul(slice, kScratchSlices, &total) || total > 0xFFFFFFFFu) {
    return EFI_OUT_OF_RESOURCES;
  }
  void* base = nullptr;
  const EFI_STATUS status = SmmAllocatePool(Driver, total, &base);
  if (EFI_ERROR(status)) return status;
  Driver.Stores->ScratchBase = static_cast<UINT8*>(base);
  Driver.Stores->ScratchSize = static_cast<UINT32>(total);
  Driver.ScratchInUse = 0;
  return EFI_SUCCESS;
}

void ScratchPoolDestroy(DriverState& Driver) {
  if (Driver.Stores == nullptr || Driver.Stores->ScratchBase == nullptr) return;
  SmmFreePool(Driver, Driver.Stores->ScratchBase);
  Driver.Stores->ScratchBase = nullptr;
  Driver.Stores->ScratchSize = 0;
  Driver.ScratchInUse = 0;
}

UINTN ScratchSliceSize(const DriverState& Driver) {
  if (Driver.Stores == nullptr || Driver.Stores->ScratchBase == nullptr) return 0;
  return Driver.Stores->ScratchSize / kScratchSlices;
}

UINT8* ScratchAcquire(DriverState& Driver, UINTN Size) {
  const UINTN slice = ScratchSliceSize(Driver);
  if (slice == 0 || Size > slice) return nullptr;
  for (UINT32 i = 0; i < kScratchSlices; ++i) {
    const UINT8 bit = static_cast<UINT8>(1u << i);
    if ((Driver.ScratchInUse & bit) == 0) {
      Driver.ScratchInUse |= bit;
      return SliceAt(Driver, i);
    }
  }
  return nullptr;
}

void ScratchRelease(DriverState& Driver, const void* Slice) {
  if (Slice == nullptr || ScratchSliceSize(Driver) == 0) return;
  for (UINT32 i = 0; i < kScratchSlices; ++i) {
    if (SliceAt(Driver, i) == Slice) Driver.ScratchInUse &= static_cast<UINT8>(~(1u << i));
  }
}

EFI_STATUS ScratchStoreCreate(DriverState& Driver, NvarStore* Store, UINTN Size,
                              UINT32 RecordsOffset, UINT8 Flags) {
  if (Store == nullptr || RecordsOffset > Size) return EFI_INVALID_PARAMETER;
  UINT8* slice = ScratchAcquire(Driver, Size);
  if (slice == nullptr) return EFI_OUT_OF_RESOURCES;
  SetMem(slice, Size, 0xFF);
  ZeroMem(Store, sizeof(*Store));
  Store->Begin = slice;
  Store->Size = Size;
  Store->Flags = Flags;
  Store->RecordsOffset = RecordsOffset;
  Store->Backend = &Driver.MemoryBackend;
  NvarStoreOpen(Store);
  return EFI_SUCCESS;
}

}  // namespace nvar
