// RelocateStore: the flash-backed non-volatile store moved to new areas
// inside the permitted flash region.
#include "nvar/smm_module_state.h"
#include "smm/mirror_stores.h"
#include "smm/smm_pages.h"
#include "smm/store_update_protocol.h"
#include "store/name_cache.h"
#include "store/store_ops.h"
#include "support/checked_math.h"
#include "support/little_endian.h"
#include "support/memory.h"
#include "write/copy_filters.h"
#include "write/firmware_volume_layout.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"
#include "write/store_copy.h"

namespace nvar {
namespace {

constexpr UINTN kFileTypeOffset = 18;
constexpr UINTN kFileSizeOffset = 20;

bool RegionKnown(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Region) {
  return Region.Length != 0 && Region.BaseAddress != ~static_cast<UINT64>(0);
}

// [Area, Area + Size) lies inside the region.
bool AreaPermitted(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Region, UINTN Area, UINTN Size) {
  UINTN areaEnd = 0;
  UINTN regionEnd = 0;
  return CheckedAdd(Area, Size, &areaEnd) &&
         CheckedAdd(Region.BaseAddress, Region.Length, &regionEnd) && Area >= Region.BaseAddress &&
         areaEnd <= regionEnd;
}

// A store image of Size bytes whose file header describes the store file.
bool HoldsStoreFile(const UINT8* Image, UINTN Size) {
  const UINTN d = StoreFvDataOffset(Image, Size);
  if (d == 0 || LoadLe64(Image + kFvLengthOffset) != Size) return false;
  const UINT8* file = Image + d;
  return GuidEqual(file, &STORE_FILE_NAME_GUID) && file[kFileTypeOffset] == EFI_FV_FILETYPE_RAW &&
         LoadLe24(file + kFileSizeOffset) == Size - d;
}

// Reads and checks the new areas through a ScratchPool slice.
EFI_STATUS CheckNewAreas(DriverState& Driver, UINTN NewMainArea, UINTN NewBackupArea, UINTN Size) {
  const FlashAccess* flash = Driver.Flash.Flash;
  UINT8* slice = ScratchAcquire(Driver, Size);
  if (slice == nullptr) return EFI_SECURITY_VIOLATION;
  EFI_STATUS status = EFI_SUCCESS;
  if (NewBackupArea != 0 &&
      (EFI_ERROR(flash->Read(NewBackupArea, Size, slice)) || !IsErasedMem(slice, Size))) {
    status = EFI_SECURITY_VIOLATION;
  }
  if (!EFI_ERROR(status) &&
      (EFI_ERROR(flash->Read(NewMainArea, Size, slice)) || !HoldsStoreFile(slice, Size))) {
    status = EFI_SECURITY_VIOLATION;
  }
  ScratchRelease(Driver, slice);
  return status;
}

// A larger image and, when needed, a ScratchPool of three slices of Size.
EFI_STATUS GrowForSize(DriverState& Driver, UINTN Size, UINT8** NewImage, UINTN* NewPages) {
  *NewImage = nullptr;
  *NewPages = 0;
  if (Size <= Driver.Stores->Nv->Size) return EFI_SUCCESS;
  if (EFI_ERROR(AllocateBytePages(Driver, Size, NewImage, NewPages))) return EFI_UNSUPPORTED;
  UINTN needed = 0;
  if (!CheckedMul(Size, kScratchSlices, &needed)) needed = ~static_cast<UINTN>(0);
  if (needed <= Driver.Stores->ScratchSize) return EFI_SUCCESS;
  const UINTN oldSlice = ScratchSliceSize(Driver);
  ScratchPoolDestroy(Driver);
  if (!EFI_ERROR(ScratchPoolCreate(Driver, Size))) return EFI_SUCCESS;
  FreeBytePages(Driver, *NewImage, *NewPages);
  *NewImage = nullptr;
  *NewPages = 0;
  ScratchPoolCreate(Driver, oldSlice);
  return EFI_UNSUPPORTED;
}

// The store's image was replaced or put back: every pointer into it is
// set up afresh.
void ReopenStore(DriverState& Driver, NvarStore* Nv) {
  NvarStoreOpen(Nv);
  NvarStoreScan(Nv);
  Driver.Stores->EnumState = 0;
  RebindDefaultStores(Driver);
  CacheRebuild(Driver);
}

}  // namespace

EFI_STATUS RelocateStore(DriverState& Driver, UINTN NewMainArea, UINTN NewBackupArea, UINTN Size) {
  SmmModuleState* module = Driver.Module;
  NvarStore* nv = Driver.Stores != nullptr ? Driver.Stores->Nv : nullptr;
  if (module == nullptr || nv == nullptr || nv->Backend != &Driver.Flash.Ops ||
      Driver.Flash.Flash == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Size == 0) return EFI_INVALID_PARAMETER;
  const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& region = module->FlashRegion;
  if (!RegionKnown(region) || !AreaPermitted(region, NewMainArea, Size) ||
      (NewBackupArea != 0 && !AreaPermitted(region, NewBackupArea, Size))) {
    return EFI_SECURITY_VIOLATION;
  }
  UINT8* newImage = nullptr;
  UINTN newPages = 0;
  EFI_STATUS status = GrowForSize(Driver, Size, &newImage, &newPages);
  if (EFI_ERROR(status)) return status;
  status = CheckNewAreas(Driver, NewMainArea, NewBackupArea, Size);
  if (EFI_ERROR(status)) {
    FreeBytePages(Driver, newImage, newPages);
    return status;
  }
  Driver.Flash.BackupArea = NewBackupArea;
  Driver.Flash.MainArea = NewMainArea;

  NvarStore copy{};
  status = ScratchStoreCreate(Driver, &copy, nv->Size, nv->RecordsOffset, nv->Flags);
  if (EFI_ERROR(status)) {
    FreeBytePages(Driver, newImage, newPages);
    return status;
  }
  CopyMem(copy.Begin, nv->Begin, nv->Size);
  NvarStoreOpen(&copy);
  NvarStoreScan(&copy);

  const UINTN oldSize = nv->Size;
  if (newImage != nullptr) {
    FreeBytePages(Driver, module->NvImage, module->NvImagePages);
    module->NvImage = newImage;
    module->NvImagePages = newPages;
    nv->Begin = newImage;
  }
  nv->Size = Size;
  UINT32 recordsOffset = nv->RecordsOffset;
  status = nv->Backend->Reload(nv->Backend, nv->Begin, Size, false, &recordsOffset);
  if (EFI_ERROR(status)) {
    nv->Size = oldSize;
    CopyMem(nv->Begin, copy.Begin, oldSize);
    ScratchRelease(Driver, copy.Begin);
    ReopenStore(Driver, nv);
    return status;
  }
  nv->RecordsOffset = recordsOffset;
  NvarStoreOpen(nv);
  NvarStoreScan(nv);
  status = CopyStore(Driver, &copy, nv, AnyPredicate, PreserveFilter, BootOptionCopier);
  ScratchRelease(Driver, copy.Begin);
  ReopenStore(Driver, nv);
  MirrorStores(Driver, true, true);
  return status;
}

}  // namespace nvar
