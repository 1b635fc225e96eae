/*
 * Keeps the write rules of variables and finds the one that governs a given name and GUID.
 * SetProperty stores a rule in a record of its own or, when the name is literally a built-in
 * pattern such as Boot####, in that row's slot. Lookups go through the records before the rows, so
 * a rule set for Boot0001 wins over the one for Boot####. Both kinds live in Driver.Policy, and
 * SetProperty accepts no change once ChecksLocked is set.
 */
#include "policy/variable_properties.h"

#include "nvar/variable_guids.h"
#include "policy/policy_module.h"
#include "policy/policy_module_state.h"
#include "support/memory.h"
#include "support/smm_memory.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

struct BuiltinPropertyRow {
  const EFI_GUID* VendorGuid;
  const CHAR16* Pattern;  // ends in "####"
};

// Row i describes the slot BuiltinProperties[i], so the order here decides which stored property
// belongs to which pattern.
constexpr BuiltinPropertyRow BuiltinPropertyTable[BUILTIN_PROPERTY_ROWS] = {
    {&EFI_GLOBAL_VARIABLE, u"Boot####"},
    {&EFI_GLOBAL_VARIABLE, u"Driver####"},
    {&EFI_GLOBAL_VARIABLE, u"SysPrep####"},
    {&EFI_GLOBAL_VARIABLE, u"Key####"},
    {&EFI_GLOBAL_VARIABLE, u"PlatformRecovery####"},
    {&EFI_HARDWARE_ERROR_VARIABLE, u"HwErrRec####"},
};

constexpr UINTN kSuffixDigits = 4;

bool IsUpperHexDigit(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

// Same length as the pattern, same prefix, and four upper-case hex digits.
// The name is read no further than the pattern's length plus one.
bool FitsPattern(const CHAR16* Name, const CHAR16* Pattern) {
  const UINTN length = StrLen(Pattern);
  if (StrnLenS(Name, length + 1) != length) return false;
  // Each pattern must have at least four characters, or this would wrap. Boot#### has length 8 and
  // prefix 4, so Boot001A fits, while Boot001a and Boot00012 do not.
  const UINTN prefix = length - kSuffixDigits;
  for (UINTN i = 0; i < prefix; ++i) {
    if (Name[i] != Pattern[i]) return false;
  }
  for (UINTN i = prefix; i < length; ++i) {
    if (!IsUpperHexDigit(Name[i])) return false;
  }
  return true;
}

// The block is sized for the name with its terminator: Boot0001 takes 18 bytes, which makes 40 +
// 18 = 58. The caller owns the record until it has been added to the list.
EFI_STATUS NewPropertyRecord(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             const VariableProperty& Property, PropertyRecord** Record) {
  const UINTN nameBytes = StrSize(Name);
  const UINTN size = PROPERTY_RECORD_HEADER_SIZE + nameBytes;
  void* block = nullptr;
  if (EFI_ERROR(SmmAllocatePool(Driver, size, &block)) || block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(block, size);
  PropertyRecord* record = static_cast<PropertyRecord*>(block);
  record->VendorGuid = *VendorGuid;
  record->Property = Property;
  CopyMem(record->Name, Name, nameBytes);
  *Record = record;
  return EFI_SUCCESS;
}

}  // namespace

VariableProperty* FindProperty(DriverState& Driver, const CHAR16* Name,
                               const EFI_GUID* VendorGuid, bool Patterns) {
  if (Driver.Policy == nullptr) return nullptr;
  PolicyModuleState& state = *Driver.Policy;
  for (UINT32 i = 0; i < state.Properties.Count; ++i) {
    PropertyRecord* record = state.Properties.Items[i];
    if (GuidEqual(&record->VendorGuid, VendorGuid) && StrCmp(record->Name, Name) == 0) {
      return &record->Property;
    }
  }
  for (UINTN i = 0; i < BUILTIN_PROPERTY_ROWS; ++i) {
    const BuiltinPropertyRow& row = BuiltinPropertyTable[i];
    if (!GuidEqual(row.VendorGuid, VendorGuid)) continue;
    // The literal comparison is needed because '#' is not a hex digit, so FitsPattern rejects the
    // pattern's own name.
    if ((Patterns && FitsPattern(Name, row.Pattern)) || StrCmp(Name, row.Pattern) == 0) {
      return &state.BuiltinProperties[i];
    }
  }
  return nullptr;
}

void ReleaseProperties(DriverState& Driver) {
  if (Driver.Policy == nullptr) return;
  GrowableArray<PropertyRecord*>& list = Driver.Policy->Properties;
  // The records go first, since the array being released afterwards holds the only pointers to
  // them.
  for (UINT32 i = 0; i < list.Count; ++i) SmmFreePool(Driver, list.Items[i]);
  GrowableRelease(Driver, &list);
}

EFI_STATUS SetProperty(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       const void* Property) {
  if (Name == nullptr || Name[0] == 0 || VendorGuid == nullptr || Property == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller's block may have any alignment.
  VariableProperty property;
  CopyMem(&property, Property, sizeof(property));
  if (property.Revision != VARIABLE_PROPERTY_REVISION) return EFI_INVALID_PARAMETER;
  if (Driver.Flags.ChecksLocked) return EFI_ACCESS_DENIED;
  if (Driver.Policy == nullptr) return EFI_NOT_READY;
  // Patterns are off here, so setting Boot0001 creates a record for that name instead of
  // overwriting the rule shared by all Boot#### names.
  VariableProperty* existing = FindProperty(Driver, Name, VendorGuid, false);
  if (existing != nullptr) {
    *existing = property;
    return EFI_SUCCESS;
  }
  PropertyRecord* record = nullptr;
  EFI_STATUS status = NewPropertyRecord(Driver, Name, VendorGuid, property, &record);
  if (EFI_ERROR(status)) return status;
  status = GrowableAppend(Driver, &Driver.Policy->Properties, record);
  // A record that did not get into the list is out of reach for ReleaseProperties, so it has to be
  // freed here.
  if (EFI_ERROR(status)) SmmFreePool(Driver, record);
  return status;
}

EFI_STATUS GetProperty(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       void* Property) {
  if (Name == nullptr || Name[0] == 0 || VendorGuid == nullptr || Property == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const VariableProperty* found = FindProperty(Driver, Name, VendorGuid, true);
  // A built-in row matches even when nobody has set a property for it; the revision tells such an
  // empty slot from a real rule.
  if (found == nullptr || found->Revision != VARIABLE_PROPERTY_REVISION) return EFI_NOT_FOUND;
  CopyMem(Property, found, sizeof(*found));
  return EFI_SUCCESS;
}

}  // namespace nvar
