#include "smm/store_update_protocol.h"

#include "support/driver_instance.h"

namespace nvar {

EFI_STATUS StoreUpdateApplyImage(StoreUpdateProtocol* /*This*/, void* Image, UINTN ImageSize,
                                 BOOLEAN Commit) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) return EFI_NOT_READY;
  return ApplyStoreImage(*driver, Image, ImageSize, Commit);
}

EFI_STATUS StoreUpdateRelocate(StoreUpdateProtocol* /*This*/, UINTN NewMainArea,
                               UINTN NewBackupArea, UINTN Size) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) return EFI_NOT_READY;
  return RelocateStore(*driver, NewMainArea, NewBackupArea, Size);
}

void FillStoreUpdateProtocol(StoreUpdateProtocol& Protocol) {
  Protocol.ApplyStoreImage = StoreUpdateApplyImage;
  Protocol.RelocateStore = StoreUpdateRelocate;
}

}  // namespace nvar
