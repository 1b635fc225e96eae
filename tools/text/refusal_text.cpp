#include "tools/text/refusal_text.h"

#include "nvar/platform_guids.h"
#include "nvar/variable_attributes.h"
#include "platform/setup_password.h"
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
  if (Status == EFI_SECURITY_VIOLATION) {
    const uint32_t authenticated =
        EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
    if ((Requested & authenticated) != 0 || (Existing.value_or(0) & authenticated) != 0) {
      return "an authenticated variable needs a signed payload (as sign-efi-sig-list writes it)";
    }
    // A plain write refused so is the setup-password lock's answer.
    return "the setup-password lock refuses it: a setup password is installed and has not been "
           "verified since the protection was armed";
  }
  return {};
}

std::string WhyPasswordVariableRefused(const std::u16string& Name, const EFI_GUID& Guid,
                                       EFI_STATUS Status, Phase When) {
  const auto* name = reinterpret_cast<const CHAR16*>(Name.c_str());
  const bool check = IsPasswordCheckCommand(name, &Guid);
  const bool mailbox = GuidEqual(&Guid, &NV_LOCK_MAILBOX_GUID) && Name == u"NvLockMailbox";
  const bool command = check || mailbox || IsPasswordSetCommand(name, &Guid);
  if (command && Status == EFI_ACCESS_DENIED && When == Phase::Runtime) {
    return "the setup engine's password commands and \"NvLockMailbox\" are closed to the "
           "operating system once boot services have ended";
  }
  if (mailbox && Status == EFI_ACCESS_DENIED) {
    return "\"NvLockMailbox\" takes a whole \"ANV$\" or \"ANS$\" command and no RT attribute";
  }
  if (Status == EFI_WRITE_PROTECTED && IsPasswordSubstitutionVariable(name, &Guid)) {
    return "a setup password is installed: what the next boot's \"KOVBRXSetup\" is served from "
           "cannot be changed by the operating system";
  }
  if (!check) return {};
  switch (Status) {
    case EFI_SECURITY_VIOLATION: return "the setup password is wrong";
    case EFI_ACCESS_DENIED:
      return "three wrong setup passwords: verification is refused until the next boot";
    case EFI_NOT_READY:
      return "no setup password is installed, and the data is not the empty-password value";
    case EFI_NOT_STARTED:
      return "the setup-password protection is off (its option byte in \"Setup\" is 0)";
    default: return {};
  }
}

}  // namespace nvar::tool
