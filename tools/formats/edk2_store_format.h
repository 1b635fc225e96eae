// The edk2 variable store format, as OVMF's OVMF_VARS*.fd files hold it, for
// every part of this tool that reads or writes such stores. All fields are
// little-endian.
//
//   firmware volume: EFI_FIRMWARE_VOLUME_HEADER (FileSystemGuid
//     EFI_SYSTEM_NV_DATA_FV_GUID, FvLength, "_FVH", HeaderLength, a UINT16
//     Checksum making the header's UINT16 sum 0), then at HeaderLength
//   the variable store (nvar/variable_store_format.h, shared with the
//   driver's HOB variable store).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nvar/efi_guid.h"
#include "nvar/hob_guids.h"
#include "nvar/variable_store_format.h"

namespace nvar::tool::edk2 {

// The store header's signature: authenticated or plain variable headers.
inline constexpr const EFI_GUID& kAuthenticatedStoreGuid = HOB_VARIABLE_STORE_AUTH_GUID;
inline constexpr const EFI_GUID& kPlainStoreGuid = HOB_VARIABLE_STORE_PLAIN_GUID;

// The store and variable header layout and the variable states.
using namespace nvar::variable_store;

}  // namespace nvar::tool::edk2
