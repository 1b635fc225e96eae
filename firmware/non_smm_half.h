// The non-SMM half of the variable driver, as far as the core meets it:
// its StoreList with a non-volatile and a volatile NvarStore descriptor in
// the shared layout, over images in boot-services memory (the volatile one
// erased, the non-volatile one a copy of the area the core will load);
// the "NvramMailBox" record it serves through GetVariable until the core
// has taken over; PeerReady; and the two PeerStatus bytes.
#pragma once

#include "firmware/firmware_platform.h"

namespace nvar::firmware {

// Builds the images, descriptors, StoreList, record and the communication
// buffer. EFI_OUT_OF_RESOURCES when the memory cannot be had.
EFI_STATUS PrepareNonSmmHalf(FirmwarePlatform& Platform);

// The runtime GetVariable the core is handed: "NvramMailBox" under
// SMM_VARIABLE_GUID with the UEFI size rules; every other name is
// EFI_NOT_FOUND (the firmware's own variables are not imported).
EFI_STATUS PeerGetVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes,
                           UINTN* DataSize, void* Data);

}  // namespace nvar::firmware
