// The board's variable hooks: variables served from elsewhere than the
// stores or substituted on reading, writes refused or dropped.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// GetVariableHooks.
EFI_STATUS SmiVerifyInfoReader(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                               UINT32* Attributes, UINTN* DataSize, void* Data);
EFI_STATUS PerspectiveViewReader(DriverState& Driver, const CHAR16* Name,
                                 const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                 void* Data);
EFI_STATUS BoardItemControlSubstitution(DriverState& Driver, const CHAR16* Name,
                                        const EFI_GUID* VendorGuid, UINT32* Attributes,
                                        UINTN* DataSize, void* Data);
EFI_STATUS KovbrxSetupSubstitution(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32* Attributes,
                                   UINTN* DataSize, void* Data);

// SetVariableHooks.
EFI_STATUS SmiVerifyInfoWriteGuard(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                   const void* Data);
EFI_STATUS PerspectiveViewWriteGuard(DriverState& Driver, const CHAR16* Name,
                                     const EFI_GUID* VendorGuid, UINT32 Attributes,
                                     UINTN DataSize, const void* Data);
EFI_STATUS BootFlowFilter(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                          UINT32 Attributes, UINTN DataSize, const void* Data);

// The SMI verify record "DremSmiVerifyInfo" serves at runtime.
inline constexpr UINT8 kSmiVerifyRecord[8] = {'$', 'S', 'S', 'I', 0x01, 0xEE, 0x00, 0x00};
// Attributes the board hooks report: BS|RT, and NV|BS|RT.
inline constexpr UINT32 kBoardAttributesBsRt = 0x6;
inline constexpr UINT32 kBoardAttributesNvBsRt = 0x7;

}  // namespace nvar
