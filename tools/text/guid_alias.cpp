#include "tools/text/guid_alias.h"

#include <cctype>

#include "host/guid_text.h"
#include "nvar/variable_guids.h"

namespace nvar::tool {

const std::vector<GuidAlias>& GuidAliases() {
  static const std::vector<GuidAlias> kAliases = {
      {"global", EFI_GLOBAL_VARIABLE, "EFI_GLOBAL_VARIABLE"},
      {"security", EFI_IMAGE_SECURITY_DATABASE_GUID, "EFI_IMAGE_SECURITY_DATABASE_GUID"},
      {"defaults", DefaultsVendorGuid, "vendor of StdDefaults and MfgDefaults"},
      {"mor", MEMORY_ONLY_RESET_CONTROL_GUID, "MemoryOverwriteRequestControl"},
      {"morlock", MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID, "MemoryOverwriteRequestControlLock"},
      {"hwerr", EFI_HARDWARE_ERROR_VARIABLE, "hardware error records"},
      {"smm", SMM_VARIABLE_GUID, "SMM_VARIABLE_GUID"},
  };
  return kAliases;
}

std::optional<EFI_GUID> ParseGuidArgument(std::string_view Text) {
  for (const GuidAlias& a : GuidAliases()) {
    const std::string_view alias = a.Alias;
    if (alias.size() != Text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < alias.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(Text[i])) == alias[i];
    }
    if (same) return a.Guid;
  }
  return host::GuidFromString(Text);
}

std::string GuidText(const EFI_GUID& Guid) { return host::GuidToLowerString(Guid); }

std::string GuidAliasOf(const EFI_GUID& Guid) {
  for (const GuidAlias& a : GuidAliases()) {
    if (GuidEqual(&a.Guid, &Guid)) return a.Alias;
  }
  return {};
}

}  // namespace nvar::tool
