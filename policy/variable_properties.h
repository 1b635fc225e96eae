// Variable properties: registered per variable (PropertyList), and the
// BuiltinPropertyTable rows that cover names ending in four hexadecimal
// digits. SetProperty and GetProperty are declared in policy_module.h.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "policy/variable_property.h"

namespace nvar {

// The property governing (Name, VendorGuid), or null. PropertyList first
// (exact names), then the built-in rows: with Patterns a row also fits
// names whose last four characters are '0'-'9' or 'A'-'F'; a row always fits
// its own pattern name. The returned property may have Revision 0 (absent).
VariableProperty* FindProperty(DriverState& Driver, const CHAR16* Name,
                               const EFI_GUID* VendorGuid, bool Patterns);

// Releases every PropertyRecord and the list.
void ReleaseProperties(DriverState& Driver);

}  // namespace nvar
