/*
 * Sorts a variable into a signer class by comparing its vendor GUID and name, with the first
 * matching test deciding. The GUID test for the image security databases runs before the name is
 * looked at, and whatever matches nothing ends up Private.
 */
#include "auth/auth_var_class.h"

#include "support/ucs2_string.h"

namespace nvar {
namespace {

bool IsUpperHexDigit(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

// "OsRecovery" followed by exactly four upper-case hexadecimal digits, as
// "%s%04X" prints them.
bool IsOsRecoveryEntry(const CHAR16* Name) {
  static constexpr char kPrefix[] = "OsRecovery";
  UINTN i = 0;
  for (; kPrefix[i] != 0; ++i) {
    if (Name[i] != static_cast<CHAR16>(kPrefix[i])) return false;
  }
  // A short name fails at its terminator, so nothing past it is read: "OsRecovery001" is refused
  // at d = 3.
  for (UINTN d = 0; d < 4; ++d, ++i) {
    if (!IsUpperHexDigit(Name[i])) return false;
  }
  // Rejects longer names such as "OsRecovery00012".
  return Name[i] == 0;
}

}  // namespace

AuthVarClass AuthVarClassOf(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  if (GuidEqual(VendorGuid, &EFI_IMAGE_SECURITY_DATABASE_GUID)) {
    return AuthVarClass::ImageSecurityDatabase;
  }
  const bool global = GuidEqual(VendorGuid, &EFI_GLOBAL_VARIABLE);
  if (global && StrEqualAscii(Name, "PK")) return AuthVarClass::PlatformKey;
  if (global && StrEqualAscii(Name, "KEK")) return AuthVarClass::KeyExchangeKey;
  if ((global && StrEqualAscii(Name, "OsRecoveryOrder")) || IsOsRecoveryEntry(Name)) {
    return AuthVarClass::OsRecovery;
  }
  return AuthVarClass::Private;
}

bool IsKeyVariableClass(AuthVarClass Class) { return Class != AuthVarClass::Private; }

}  // namespace nvar
