// Setting-item overrides: single settings inside the platform's setup
// variables that another firmware component also owns under a 64-bit item
// identifier. Reads of those variables carry the owner's current values;
// successful writes hand the new values to the owner.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar {

// One row of SettingItemTable (48 bytes).
struct SettingItemRow {
  UINT64 Item;
  EFI_GUID VendorGuid;
  const CHAR16* Name;
  UINT64 Offset;
  UINT64 Size;
};
static_assert(sizeof(SettingItemRow) == 48, "a setting-item row is 48 bytes");

inline constexpr UINTN kSettingItemRows = 80;
// The 80 rows, in visiting order.
extern const SettingItemRow* const SettingItemTable;

// The item owner's interface, the table pointer of the SMM configuration
// entry SETTING_ITEM_ACCESS_GUID. Both calls receive a pointer to the
// identifier inside the row.
struct SettingItemAccess {
  EFI_STATUS (*GetItem)(const UINT64* Item, void** Value, UINTN* Size);
  EFI_STATUS (*SetItem)(const UINT64* Item, const void* Value, UINTN Size);
};

// Position 1 of GetVariableHooks.
EFI_STATUS SettingItemReadOverride(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32* Attributes,
                                   UINTN* DataSize, void* Data);
// The one entry of PostSetVariableHooks; always EFI_SUCCESS.
EFI_STATUS SettingItemWriteBack(DriverState& Driver, const CHAR16* Name,
                                const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                const void* Data, EFI_STATUS Status);

}  // namespace nvar
