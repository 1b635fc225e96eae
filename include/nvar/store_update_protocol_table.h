// StoreUpdateProtocol: the table that SMM code updating the platform's
// flash image calls, installed under F3224A5E-17A3-47C2-A38B-481456863C74.
// Both operations take the protocol pointer first and do not use it.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/efi_types.h"

namespace nvar {

struct StoreUpdateProtocol;

// Carries the preserved variables of the non-volatile store into Image (a
// store image of ImageSize bytes); with Commit the merged image becomes the
// store's content.
using STORE_UPDATE_APPLY_IMAGE = EFI_STATUS (*)(StoreUpdateProtocol* This, void* Image,
                                                UINTN ImageSize, BOOLEAN Commit);
// Moves the non-volatile store to new flash areas inside the permitted
// region, loads it from there and carries the preserved variables over.
using STORE_UPDATE_RELOCATE = EFI_STATUS (*)(StoreUpdateProtocol* This, UINTN NewMainArea,
                                             UINTN NewBackupArea, UINTN Size);

struct StoreUpdateProtocol {
  STORE_UPDATE_APPLY_IMAGE ApplyStoreImage;
  STORE_UPDATE_RELOCATE RelocateStore;
};

// F3224A5E-17A3-47C2-A38B-481456863C74
inline constexpr EFI_GUID STORE_UPDATE_PROTOCOL_GUID = {
    0xF3224A5E, 0x17A3, 0x47C2, {0xA3, 0x8B, 0x48, 0x14, 0x56, 0x86, 0x3C, 0x74}};

}  // namespace nvar
