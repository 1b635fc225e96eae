#include "tools/text/refusal_text.h"

#include "nvar/variable_attributes.h"
#include "tools/text/attribute_text.h"

namespace nvar::tool {

std::string WhySetRefused(EFI_STATUS Status, std::optional<uint32_t> Existing, uint32_t Requested) {
  const uint32_t kept = EFI_VARIABLE_APPEND_WRITE;
  if (Status == EFI_INVALID_PARAMETER && Existing && Requested != 0 &&
      (*Existing & ~kept) != (Requested & ~kept)) {
    std::string why = "the variable exists with attributes " + FormatAttributes(*Existing & ~kept) +
                      " and a write may not change them to " + FormatAttributes(Requested & ~kept);
    if ((*Existing ^ Requested) & EFI_VARIABLE_NON_VOLATILE) {
      why += " (a variable never moves between the volatile and the non-volatile store)";
    }
    return why + "; delete it first, or leave out --attrs to keep them";
  }
  if (Status == EFI_OUT_OF_RESOURCES) return "the store has no room for it, even after a reclaim";
  if (Status == EFI_WRITE_PROTECTED) return "the variable is read-only here (locked by a policy or property, or a defaults variable)";
  if (Status == EFI_UNSUPPORTED && (Requested & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) {
    return "the driver cannot verify time-based authenticated writes here; import --provision brings such "
           "variables over as they are";
  }
  // Other refusals with this status (a wrong setup password, for one) are
  // not about signatures.
  const uint32_t authenticated =
      EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
  if (Status == EFI_SECURITY_VIOLATION && ((Requested | Existing.value_or(0)) & authenticated) != 0) {
    return "an authenticated variable needs a signed payload (as sign-efi-sig-list writes it)";
  }
  return {};
}

}  // namespace nvar::tool
