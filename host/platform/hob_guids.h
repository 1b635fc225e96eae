// Names of the GUID HOBs the driver reads, and the vendor of the variable
// that gathers the PEI variable records.
#pragma once

#include "nvar/hob_guids.h"
#include "nvar/platform_guids.h"

namespace nvar::host {

inline constexpr const EFI_GUID& kNvramHobGuid = NVRAM_HOB_GUID;
inline constexpr const EFI_GUID& kPeiVariableHobGuid = PEI_VARIABLE_HOB_GUID;
inline constexpr const EFI_GUID& kAuthHobVariableStoreGuid = HOB_VARIABLE_STORE_AUTH_GUID;
inline constexpr const EFI_GUID& kPlainHobVariableStoreGuid = HOB_VARIABLE_STORE_PLAIN_GUID;
// Vendor of "KovPeiVarStr".
inline constexpr const EFI_GUID& kPeiVariableStoreVendorGuid = MONOTONIC_COUNTER_GUID;

}  // namespace nvar::host
