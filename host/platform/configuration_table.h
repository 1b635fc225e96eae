// ConfigurationTable: a GUID-keyed table of pointers as the system table
// and the SMM services table publish them. The entry array is republished
// through the given (count, array) fields after every change.
#pragma once

#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"

namespace nvar::host {

class ConfigurationTable {
 public:
  ConfigurationTable(UINTN* countField, EFI_CONFIGURATION_TABLE** arrayField);

  // Adds or replaces; a null table removes the entry (EFI_NOT_FOUND when
  // there is none).
  EFI_STATUS Install(const EFI_GUID& guid, void* table);
  // Appends an entry as it is, null table or duplicate GUID included (to
  // test readers of odd tables).
  void Append(const EFI_GUID& guid, void* table);
  void* Find(const EFI_GUID& guid) const;
  size_t Size() const { return entries_.size(); }

 private:
  void Publish();
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
  UINTN* count_;
  EFI_CONFIGURATION_TABLE** array_;
};

}  // namespace nvar::host
