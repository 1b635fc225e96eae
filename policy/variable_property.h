// VariableProperty: per-variable write rules (read-only flag, exact
// attribute set, data size range). 24 bytes, the same layout in the
// communication buffer of the property requests.
#pragma once

#include <stddef.h>

#include "nvar/efi_guid.h"

namespace nvar {

inline constexpr UINT16 VARIABLE_PROPERTY_REVISION = 1;
// Untrusted writes are refused.
inline constexpr UINT16 PROPERTY_READ_ONLY = 0x0001;

struct VariableProperty {
  UINT16 Revision;  // 1; any other value makes the property count as absent
  UINT16 Flags;
  UINT32 Attributes;  // 0 = any; else the exact set (append-write not counted)
  UINT64 MinSize;
  UINT64 MaxSize;
};
static_assert(offsetof(VariableProperty, Revision) == 0);
static_assert(offsetof(VariableProperty, Flags) == 2);
static_assert(offsetof(VariableProperty, Attributes) == 4);
static_assert(offsetof(VariableProperty, MinSize) == 8);
static_assert(offsetof(VariableProperty, MaxSize) == 16);
static_assert(sizeof(VariableProperty) == 24);

// One registered property: an SMM pool block of 40 + name bytes, zero
// filled before use; the name (with terminator) follows at offset 40.
struct PropertyRecord {
  EFI_GUID VendorGuid;
  VariableProperty Property;
  CHAR16 Name[1];
};
static_assert(offsetof(PropertyRecord, VendorGuid) == 0);
static_assert(offsetof(PropertyRecord, Property) == 16);
static_assert(offsetof(PropertyRecord, Name) == 40);
inline constexpr UINTN PROPERTY_RECORD_HEADER_SIZE = offsetof(PropertyRecord, Name);

}  // namespace nvar
