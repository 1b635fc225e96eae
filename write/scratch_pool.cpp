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

// Store, an empty store of Size bytes on Slice with the memory backend.
void OpenScratchStore(DriverState& Driver, NvarStore* Store, UINT8* Slice, UINTN Size,
                      UINT32 RecordsOffset, UINT8 Flags) {
  ZeroMem(Store, sizeof(*Store));
  Store->Begin = Slice;
  Store->Size = Size;
  Store->Flags = Flags;
  Store->RecordsOffset = RecordsOffset;
  Store->Backend = &Driver.MemoryBackend;
  NvarStoreOpen(Store);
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
  if (Driver.UnerasedStore != nullptr && Driver.UnerasedStore->Begin == Slice) {
    Driver.UnerasedStore = nullptr;
  }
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
  OpenScratchStore(Driver, Store, slice, Size, RecordsOffset, Flags);
  return EFI_SUCCESS;
}

EFI_STATUS ScratchStoreCreateUnerased(DriverState& Driver, NvarStore* Store, UINTN Size,
                                      UINT32 RecordsOffset, UINT8 Flags) {
  if (Store == nullptr || RecordsOffset > Size) return EFI_INVALID_PARAMETER;
  // One is open already (a copy within a copy), or the memory backend
  // cannot lead its writers back here: this one is erased whole.
  if (Driver.UnerasedStore != nullptr || Driver.MemoryBackend.Driver != &Driver) {
    return ScratchStoreCreate(Driver, Store, Size, RecordsOffset, Flags);
  }
  UINT8* slice = ScratchAcquire(Driver, Size);
  if (slice == nullptr) return EFI_OUT_OF_RESOURCES;
  // The head and the first record's header (which opening the store
  // reads), and the GuidTable's room, which entries take from the top.
  const UINTN head = RecordsOffset + kNvarHeaderSize < Size ? RecordsOffset + kNvarHeaderSize : Size;
  const UINTN table = kGuidSize * kGuidTableMaxEntries;
  const UINTN top = Size - head > table ? Size - table : head;
  SetMem(slice, head, 0xFF);
  SetMem(slice + top, Size - top, 0xFF);
  OpenScratchStore(Driver, Store, slice, Size, RecordsOffset, Flags);
  Driver.UnerasedStore = Store;
  Driver.UnerasedFrom = slice + head;
  Driver.UnerasedEnd = slice + top;
  return EFI_SUCCESS;
}

void EraseUnerased(DriverState& Driver, UINT8* At, UINTN Length) {
  // Below UnerasedFrom the bytes above Free are erased already; below Free
  // they are records, which a direct write may have put past UnerasedFrom.
  const UINTN end = AddrOf(Driver.UnerasedEnd);
  const UINTN at = AddrOf(At);
  const UINTN from = at > AddrOf(Driver.UnerasedFrom) ? at : AddrOf(Driver.UnerasedFrom);
  const UINTN to = at < end && Length < end - at ? at + Length : end;
  if (to <= from) return;
  SetMem(reinterpret_cast<UINT8*>(from), to - from, 0xFF);
  Driver.UnerasedFrom = reinterpret_cast<UINT8*>(to);
}

}  // namespace nvar
