// Lookup in the SMM configuration table.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/pi_smm.h"

namespace nvar {

// The table pointer of the first entry under Guid; null when there is no
// table, no such entry, or the entry's pointer is null.
void* FindSmmConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* Smst, const EFI_GUID& Guid);

}  // namespace nvar
