// ApplyStoreImage: the preserved variables of the non-volatile store carried
// into a caller's store image, and optionally that image committed.
#include "smm/mirror_stores.h"
#include "smm/store_update_protocol.h"
#include "store/store_ops.h"
#include "support/little_endian.h"
#include "write/copy_filters.h"
#include "write/firmware_volume_layout.h"
#include "write/store_copy.h"
#include "write/store_maintenance.h"

namespace nvar {

EFI_STATUS ApplyStoreImage(DriverState& Driver, void* Image, UINTN ImageSize, BOOLEAN Commit) {
  if (Image == nullptr || ImageSize == 0) return EFI_INVALID_PARAMETER;
  NvarStore* nv = Driver.Stores != nullptr ? Driver.Stores->Nv : nullptr;
  if (nv == nullptr) return EFI_NOT_READY;
  if (Commit && ImageSize != nv->Size) return EFI_BAD_BUFFER_SIZE;
  UINT8* bytes = static_cast<UINT8*>(Image);
  const UINTN d = StoreFvDataOffset(bytes, ImageSize);
  if (d == 0 || LoadLe64(bytes + kFvLengthOffset) != ImageSize) return EFI_VOLUME_CORRUPTED;

  NvarStore image{};
  image.Begin = bytes;
  image.Size = ImageSize;
  image.Flags = nv->Flags;
  image.Backend = &Driver.MemoryBackend;
  image.RecordsOffset = static_cast<UINT32>(d + kFfsFileHeaderSize);
  NvarStoreOpen(&image);
  NvarStoreScan(&image);
  const EFI_STATUS status =
      CopyStore(Driver, nv, &image, AnyPredicate, PreserveFilter, BootOptionCopier);
  if (EFI_ERROR(status) || !Commit) return status;
  const EFI_STATUS committed = CommitImage(Driver, nv, &image, false);
  // The commit replaced (or, failing, re-read) the whole image; the non-SMM
  // half must not keep serving the content it replaced.
  MirrorStores(Driver, true, false);
  return committed;
}

}  // namespace nvar
