// The two directions of the setting-item overrides: values of the item
// owner laid over a variable's stored data on reading, and the written
// values handed to the owner after a successful write.
#include "nvar/platform_guids.h"
#include "nvar/variable_attributes.h"
#include "platform/setting_items.h"
#include "store/read_variable.h"
#include "support/memory.h"
#include "support/smm_configuration_table.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

// Only the four setup variables' GUIDs appear in the table; every other
// request is turned away before the rows are visited.
inline bool MayHoldSettings(const EFI_GUID* VendorGuid) {
  if (VendorGuid == nullptr) return false;
  UINT32 first;  // Data1, read unaligned: the four GUIDs differ there already
  __builtin_memcpy(&first, VendorGuid, sizeof(first));
  switch (first) {
    case SETUP_VARIABLE_GUID.Data1:
      return GuidEqual(VendorGuid, &SETUP_VARIABLE_GUID);
    case CPU_SETUP_GUID.Data1:
      return GuidEqual(VendorGuid, &CPU_SETUP_GUID);
    case SA_SETUP_GUID.Data1:
      return GuidEqual(VendorGuid, &SA_SETUP_GUID);
    case OCMR_SETTINGS_GUID.Data1:
      return GuidEqual(VendorGuid, &OCMR_SETTINGS_GUID);
    default:
      return false;
  }
}

const SettingItemAccess* LocateItemOwner(const DriverState& Driver) {
  const auto* access = static_cast<const SettingItemAccess*>(
      FindSmmConfigurationTable(Driver.Smst, SETTING_ITEM_ACCESS_GUID));
  if (access == nullptr || access->GetItem == nullptr || access->SetItem == nullptr) {
    return nullptr;
  }
  return access;
}

bool RowMatches(const SettingItemRow& Row, const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return GuidEqual(&Row.VendorGuid, VendorGuid) && StrCmp(Row.Name, Name) == 0;
}

// Offset + Size no more than Length, without overflow.
bool RowFits(const SettingItemRow& Row, UINTN Length) {
  return Row.Size <= Length && Row.Offset <= Length - Row.Size;
}

// The read override for a request under one of the four GUIDs. Kept out of
// line: every other request only pays for the GUID comparisons.
[[gnu::noinline]] EFI_STATUS OverrideSettings(DriverState& Driver, const CHAR16* Name,
                                              const EFI_GUID* VendorGuid, UINT32* Attributes,
                                              UINTN* DataSize, void* Data) {
  const SettingItemAccess* owner = LocateItemOwner(Driver);
  if (owner == nullptr) return EFI_UNSUPPORTED;
  bool read = false;
  UINTN length = 0;
  for (UINTN i = 0; i < kSettingItemRows; ++i) {
    const SettingItemRow& row = SettingItemTable[i];
    if (!RowMatches(row, Name, VendorGuid)) continue;
    if (!read) {
      UINTN size = *DataSize;
      if (EFI_ERROR(ReadVariable(Driver, Name, VendorGuid, Attributes, &size, Data))) break;
      *DataSize = size;
      length = size;
      read = true;
    }
    void* value = nullptr;
    UINTN valueSize = 0;
    if (EFI_ERROR(owner->GetItem(&row.Item, &value, &valueSize)) || valueSize != row.Size ||
        !RowFits(row, length) || (valueSize != 0 && value == nullptr)) {
      continue;
    }
    UINT8* target = static_cast<UINT8*>(Data) + row.Offset;
    if (valueSize != 0 && value != target) CopyMem(target, value, valueSize);
  }
  // Once the variable has been read here, this is the answer: no later hook
  // serves these vendors, so passing on would only read it a second time.
  return read ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS SettingItemReadOverride(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32* Attributes,
                                   UINTN* DataSize, void* Data) {
  if (!MayHoldSettings(VendorGuid)) return EFI_UNSUPPORTED;
  return OverrideSettings(Driver, Name, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS SettingItemWriteBack(DriverState& Driver, const CHAR16* Name,
                                const EFI_GUID* VendorGuid, UINT32 Attributes,
                                UINTN DataSize, const void* Data, EFI_STATUS Status) {
  // An append write's data start at the old end of the variable, not at
  // offset 0: the rows' offsets do not apply to them.
  if (EFI_ERROR(Status) || Name == nullptr || VendorGuid == nullptr || Data == nullptr ||
      (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || !MayHoldSettings(VendorGuid)) {
    return EFI_SUCCESS;
  }
  const SettingItemAccess* owner = LocateItemOwner(Driver);
  if (owner == nullptr) return EFI_SUCCESS;
  for (UINTN i = 0; i < kSettingItemRows; ++i) {
    const SettingItemRow& row = SettingItemTable[i];
    if (!RowMatches(row, Name, VendorGuid) || !RowFits(row, DataSize)) continue;
    const UINT8* value = static_cast<const UINT8*>(Data) + row.Offset;
    if (owner->SetItem(&row.Item, value, row.Size) == EFI_WRITE_PROTECTED) {
      // The owner keeps its own value; it is asked for it, as the owner
      // expects, but the stored variable is left as written.
      void* current = nullptr;
      UINTN currentSize = 0;
      owner->GetItem(&row.Item, &current, &currentSize);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace nvar
