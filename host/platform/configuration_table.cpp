/*
 * Keeps GUID and pointer pairs in a vector and shows them to outside readers through two
 * caller-owned fields. Each change ends in Publish, since growth can move the array; the fields
 * must stay valid as long as entries change.
 */
#include "host/platform/configuration_table.h"

namespace nvar::host {

ConfigurationTable::ConfigurationTable(UINTN* countField, EFI_CONFIGURATION_TABLE** arrayField)
    : count_(countField), array_(arrayField) {
  entries_.reserve(32);
  Publish();
}

EFI_STATUS ConfigurationTable::Install(const EFI_GUID& guid, void* table) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!GuidEqual(&it->VendorGuid, &guid)) continue;
    if (table == nullptr) {
      // Erasing invalidates the iterator, so the function must return without advancing the loop.
      entries_.erase(it);
    } else {
      it->VendorTable = table;
    }
    Publish();
    return EFI_SUCCESS;
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  entries_.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  Publish();
  return EFI_SUCCESS;
}

void ConfigurationTable::Append(const EFI_GUID& guid, void* table) {
  entries_.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  Publish();
}

// Null means either no entry or a first match whose table is null.
void* ConfigurationTable::Find(const EFI_GUID& guid) const {
  for (const auto& e : entries_) {
    if (GuidEqual(&e.VendorGuid, &guid)) return e.VendorTable;
  }
  return nullptr;
}

void ConfigurationTable::Publish() {
  *count_ = entries_.size();
  *array_ = entries_.empty() ? nullptr : entries_.data();
}

}  // namespace nvar::host
