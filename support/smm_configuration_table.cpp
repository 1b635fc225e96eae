/*
 * Scans the table linearly by GUID; the first match wins, even when its VendorTable is null, and
 * later duplicates are not reached.
 */
#include "support/smm_configuration_table.h"

namespace nvar {

void* FindSmmConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* Smst, const EFI_GUID& Guid) {
  if (Smst == nullptr || Smst->SmmConfigurationTable == nullptr) return nullptr;
  for (UINTN i = 0; i < Smst->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = Smst->SmmConfigurationTable[i];
    if (GuidEqual(&entry.VendorGuid, &Guid)) return entry.VendorTable;
  }
  return nullptr;
}

}  // namespace nvar
