// Why the driver refused a write of an authenticated or Secure Boot
// variable, in a user's words. The driver answers only a status; the tool
// looks at the request and the stored variable to say which rule it broke.
// Sentences never quote data, keys, signatures or digests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"

namespace nvar::tool {

struct RefusedWrite {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  const std::vector<uint8_t>* Data = nullptr;
  bool Exists = false;
  uint32_t StoredAttributes = 0;
  std::optional<uint64_t> StoredTime;  // TimeValue of the stored variable
  bool AuthenticatedWritesOn = true;   // "VendorKeysNv" exists
};

// A sentence for the refusal, or empty when the status needs none beyond
// its name.
std::string RefusalReason(const RefusedWrite& W, EFI_STATUS Status);

}  // namespace nvar::tool
