// Vendor GUIDs on the command line: registry form in either case, or one of
// the aliases below (case-insensitive).
//
//   global     8BE4DF61-93CA-11D2-AA0D-00E098032B8C  EFI_GLOBAL_VARIABLE
//   security   D719B2CB-3D3A-4596-A3BC-DAD00E67656F  EFI_IMAGE_SECURITY_DATABASE_GUID
//   defaults   4599D26F-1A11-49B8-B91F-858745CFF824  "StdDefaults"/"MfgDefaults"
//   mor        E20939BE-32D4-41BE-A150-897F85D49829  "MemoryOverwriteRequestControl"
//   morlock    BB983CCF-151D-40E1-A07B-4A17BE168292  "MemoryOverwriteRequestControlLock"
//   hwerr      414E6BDD-E47B-47CC-B244-BB61020CF516  "HwErrRec####"
//   smm        45AC8863-E3FA-4A38-A23C-00BCD10CBD50  SMM_VARIABLE_GUID
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::tool {

struct GuidAlias {
  const char* Alias;
  EFI_GUID Guid;
  const char* Meaning;
};
const std::vector<GuidAlias>& GuidAliases();

std::optional<EFI_GUID> ParseGuidArgument(std::string_view Text);
// Lower-case registry form.
std::string GuidText(const EFI_GUID& Guid);
// The alias of Guid, or empty when it has none.
std::string GuidAliasOf(const EFI_GUID& Guid);

}  // namespace nvar::tool
