// Building store images on the tool side with the driver's own record
// writer on a memory-backed store: the defaults image of `create --defaults`
// and the image that `import --provision` hands to the store-update
// protocol. Authenticated variables keep their TimeValue and KeyDigest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvar/efi_status.h"
#include "tools/formats/variable_entry.h"

namespace nvar::tool {

struct AppendFailure {
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Name;  // UTF-8 name of the variable that did not fit
};

// Why some of Variables cannot be records of a non-volatile store image as
// they are, one line per variable ("\n  \"Name\" (guid): why"); empty when
// all can: not NV, count-based authenticated (AW), or listed twice.
std::string StoreImageProblems(const std::vector<VariableEntry>& Variables);

// Appends every variable as one full record to Image, a store image whose
// records start at RecordsOffset (0 for a bare store, D + 24 for a store
// area). Stops at the first failure and reports it.
AppendFailure AppendVariables(std::vector<uint8_t>& Image, uint32_t RecordsOffset,
                              const std::vector<VariableEntry>& Variables);

// A bare store image (records from byte 0, GuidTable at its end) just large
// enough for the variables; the form embedded in "StdDefaults".
std::vector<uint8_t> BuildEmbeddedStore(const std::vector<VariableEntry>& Variables);

// The content of the defaults file: a bare store image holding the variable
// "StdDefaults" (vendor DefaultsVendorGuid, NV+BS) whose data is the
// embedded store of Defaults.
std::vector<uint8_t> BuildDefaultsImage(const std::vector<VariableEntry>& Defaults);

}  // namespace nvar::tool
