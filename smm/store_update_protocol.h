// The store-update protocol's operations on the running driver. SMM code
// that rewrites the platform's flash image keeps the Secure Boot keys and
// the other preserved variables with ApplyStoreImage, and moves the store
// to other flash areas with RelocateStore.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/store_update_protocol_table.h"
#include "write/firmware_volume_layout.h"

namespace nvar {

// EFI_INVALID_PARAMETER: no image or size 0. EFI_BAD_BUFFER_SIZE: Commit
// with a size other than the store's. EFI_VOLUME_CORRUPTED: no usable
// volume, or FvLength other than ImageSize. Otherwise the preserved
// variables and boot options that the image lacks are appended to it (a
// failure is returned; the image may then hold part of them), and with
// Commit the merged image is committed to the store and mirrored to the
// non-SMM half; the result is the commit's.
EFI_STATUS ApplyStoreImage(DriverState& Driver, void* Image, UINTN ImageSize, BOOLEAN Commit);

// EFI_UNSUPPORTED: the store is not flash-backed, or a larger image or
// ScratchPool cannot be had. EFI_INVALID_PARAMETER: Size 0.
// EFI_SECURITY_VIOLATION: no permitted region known, an area outside it, a
// backup area not erased, or a main area that does not hold the store file.
// Once the areas have been checked they stay in force; when loading from
// them fails the store's old content and size are put back.
EFI_STATUS RelocateStore(DriverState& Driver, UINTN NewMainArea, UINTN NewBackupArea, UINTN Size);

// The protocol entries (they serve the active driver; EFI_NOT_READY without
// one) and the table that points at them.
EFI_STATUS StoreUpdateApplyImage(StoreUpdateProtocol* This, void* Image, UINTN ImageSize,
                                 BOOLEAN Commit);
EFI_STATUS StoreUpdateRelocate(StoreUpdateProtocol* This, UINTN NewMainArea, UINTN NewBackupArea,
                               UINTN Size);
void FillStoreUpdateProtocol(StoreUpdateProtocol& Protocol);

}  // namespace nvar
