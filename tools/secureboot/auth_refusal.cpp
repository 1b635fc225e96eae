/*
 * Puts into words why the driver refused a write, from the request, what is known of the stored
 * variable, and the status. RefusalReason is the way in: it classes the variable, then the status
 * picks a fixed sentence or one of two checkers, SecurityViolation and InvalidParameter. Those
 * test the rules in turn and the first broken one supplies the sentence, so the order of the tests
 * is part of the result. No signature is verified here; the signer sentences are what remains when
 * the other checks find nothing. An empty string means there is nothing to add to the status.
 */
#include "tools/secureboot/auth_refusal.h"

#include <algorithm>

#include "auth/auth_var_class.h"
#include "auth/secure_boot_hooks.h"
#include "auth/signature_list_layout.h"
#include "nvar/auth_guids.h"
#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"
#include "support/little_endian.h"
#include "tools/formats/efi_time.h"
#include "tools/secureboot/secure_boot_enroll.h"

namespace nvar::tool {
namespace {

using KeyClass = AuthVarClass;

KeyClass ClassOf(const RefusedWrite& W) {
  const std::u16string name = W.Name;  // terminated by c_str()
  return AuthVarClassOf(reinterpret_cast<const CHAR16*>(name.c_str()), &W.Guid);
}

bool IsStateVariable(const RefusedWrite& W) {
  return IsReadOnlySecureBootVariable(reinterpret_cast<const CHAR16*>(W.Name.c_str()), &W.Guid);
}

bool Has(uint32_t Attributes, uint32_t Bit) { return (Attributes & Bit) != 0; }

// Counts the lists behind the descriptor by hopping from one SignatureListSize to the next. D is
// the whole write: 16 bytes of EFI_TIME, then a certificate header whose length field at 16
// includes the header itself, so a length of 1224 puts the first list at 1240. A damaged list ends
// the count without an error, and a tail under 28 bytes is ignored.
size_t ListCount(const std::vector<uint8_t>& D) {
  if (D.size() < 40) return 0;
  size_t offset = LoadLe32(D.data() + 16) + 16ull, count = 0;
  while (offset + 28 <= D.size()) {
    const uint32_t size = LoadLe32(D.data() + offset + 16);
    // The lower bound keeps a size of 0 from looping forever; the loop condition has already made
    // sure that the subtraction cannot wrap.
    if (size < 28 || size > D.size() - offset) break;
    offset += size;
    ++count;
  }
  return count;
}

// The payload's lists have a type or size the driver refuses in any key
// variable (a certificate that does not parse is not looked at here).
bool ListsUnreadable(const std::vector<uint8_t>& D) {
  if (D.size() < 40) return true;
  size_t offset = LoadLe32(D.data() + 16) + 16ull;
  while (offset + kSignatureListHeaderSize <= D.size()) {
    const uint8_t* list = D.data() + offset;
    const uint32_t size = LoadLe32(list + kSignatureListSizeOffset);
    const uint32_t entry = LoadLe32(list + kSignatureSizeOffset);
    if (size > D.size() - offset) break;
    // The entry size is bounded before the modulo, which would otherwise divide by zero. With a
    // 28-byte list header, a size of 124 and entries of 48 give 96 % 48 = 0 and pass; entries of
    // 50 leave 46 and fail.
    if (size < kSignatureListMinSize || LoadLe32(list + kSignatureHeaderSizeOffset) != 0 ||
        entry < kSignatureOwnerSize || (size - kSignatureListHeaderSize) % entry != 0) {
      return true;
    }
    offset += size;
  }
  return false;
}

std::string SignerSentence(KeyClass C, bool Exists) {
  switch (C) {
    case KeyClass::PlatformKey:
    case KeyClass::KeyExchangeKey:
      return "the signature does not verify against the enrolled PK";
    case KeyClass::ImageSecurityDatabase:
      return "the signature does not verify against the enrolled KEK or PK";
    case KeyClass::OsRecovery:
      return "the signature does not verify against the enrolled dbr, KEK or PK";
    default:
      return Exists ? "the signature does not verify, or it was made by another signer than the "
                      "one that created the variable (a private authenticated variable stays "
                      "bound to its first signer)"
                    : "the signature does not verify";
  }
}

// The payload behind the descriptor of a key variable's write, when its
// lists are refused before any list is read: empty, too long, or a first
// list that runs past the end. Empty when the shape allows a first list.
std::string PayloadShapeSentence(const std::vector<uint8_t>& D, KeyClass C) {
  if (C == KeyClass::Private || C == KeyClass::OsRecovery) return "";
  // Reads the length field without a size check of its own, so D must already be known to hold a
  // descriptor; SecurityViolation calls this after IsTimeBasedAuthFile.
  const size_t descriptor = LoadLe32(D.data() + 16) + 16ull;
  if (descriptor >= D.size()) return "";  // an empty payload deletes
  const size_t payload = D.size() - descriptor;
  if (payload > kSignaturePayloadMaxSize) {
    return "the signature lists are longer than " + std::to_string(kSignaturePayloadMaxSize) +
           " bytes";
  }
  // The short-payload test comes first so that the size field is read only when it lies inside the
  // data.
  if (payload < kSignatureListHeaderSize ||
      LoadLe32(D.data() + descriptor + kSignatureListSizeOffset) > payload) {
    return "the first signature list runs past the end of the payload (its SignatureListSize is "
           "larger than the data behind the descriptor)";
  }
  return "";
}

std::string SecurityViolation(const RefusedWrite& W, KeyClass C) {
  const std::vector<uint8_t>& d = *W.Data;
  if (W.Exists && Has(W.StoredAttributes, EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) &&
      W.Attributes != 0 && !Has(W.Attributes, EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) {
    return "the variable is time-based authenticated: a write must carry AT and a signed "
           "descriptor";
  }
  if (d.empty()) return "an authenticated write needs data that begins with a signed descriptor";
  if (!IsTimeBasedAuthFile(d)) {
    return "the data does not begin with a time-based authentication descriptor with a PKCS#7 "
           "signature (as sign-efi-sig-list writes it)";
  }
  // Appends skip the whole timestamp block, so an older time is not given as their reason.
  if (!Has(W.Attributes, EFI_VARIABLE_APPEND_WRITE)) {
    // Bytes 7 to 15 are everything after the seconds, the two padding bytes included.
    if (std::any_of(d.begin() + 7, d.begin() + 16, [](uint8_t b) { return b != 0; })) {
      return "the timestamp has non-zero nanosecond, time-zone or daylight fields";
    }
    EfiTimeBytes stamp{};
    std::copy(d.begin(), d.begin() + 16, stamp.begin());
    const std::optional<uint64_t> t = SecondsFromEfiTime(stamp);
    if (!t) return "the timestamp is not a valid date";
    // Equal counts as not newer: with 1000 stored, 1000 is refused and 1001 passes.
    if (W.Exists && W.StoredTime && *t <= *W.StoredTime) {
      return "the timestamp is not newer than the stored one (a replayed or older write)";
    }
  }
  // Lists that cannot be read are refused whatever the signature.
  const std::string shape = PayloadShapeSentence(d, C);
  if (!shape.empty()) return shape;
  return SignerSentence(C, W.Exists);
}

std::string InvalidParameter(const RefusedWrite& W, KeyClass C) {
  if (C == KeyClass::Private) return "";
  if (C == KeyClass::OsRecovery && Has(W.Attributes, EFI_VARIABLE_NON_VOLATILE)) return "";
  // 0 lacks the NV bit too, so the attempt to delete is told apart inside this branch.
  if (!Has(W.Attributes, EFI_VARIABLE_NON_VOLATILE)) {
    return W.Attributes == 0 ? "Secure Boot key variables are not deleted with attributes 0; "
                               "write a signed empty update instead"
                             : "Secure Boot key variables must be non-volatile (NV)";
  }
  if (C == KeyClass::PlatformKey && Has(W.Attributes, EFI_VARIABLE_APPEND_WRITE)) {
    return "PK cannot be appended to; write it whole";
  }
  if (C == KeyClass::PlatformKey && ListCount(*W.Data) > 1) {
    return "PK holds exactly one signature list";
  }
  // Reached with at most one countable list; if its sizes raise no objection, the
  // single-certificate rule is the one left to name. Empty data counts as unreadable and gets the
  // general sentence below.
  if (C == KeyClass::PlatformKey && !ListsUnreadable(*W.Data)) {
    return "PK must be exactly one X.509 certificate (one X509 list with one entry and nothing "
           "behind it), so that signed updates can be verified against it";
  }
  return "the payload is not a valid sequence of signature lists (unknown type, bad sizes or an "
         "unreadable certificate)";
}

}  // namespace

std::string RefusalReason(const RefusedWrite& W, EFI_STATUS Status) {
  static const std::vector<uint8_t> kNone;
  RefusedWrite w = W;
  // The checkers dereference Data without a null test, so null becomes an empty vector in a local
  // copy.
  if (w.Data == nullptr) w.Data = &kNone;
  const KeyClass c = ClassOf(w);
  // The stored attributes count as well, so a write that left out AT is still explained as an
  // authenticated one.
  const bool authenticated =
      Has(w.Attributes, EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                            EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) ||
      Has(w.StoredAttributes, EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                  EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS);
  switch (Status) {
    case EFI_WRITE_PROTECTED:
      if (IsStateVariable(w)) {
        return "this Secure Boot state variable is kept by the firmware and cannot be written";
      }
      if (GuidEqual(&w.Guid, &SYSTEM_ACCESS_GUID) && w.Name == u"SystemAccess") {
        return "SystemAccess is the platform's grant: it can be given or changed only before "
               "ready-to-boot";
      }
      // Must precede the GUID-only test below, which would also match this name.
      if (GuidEqual(&w.Guid, &SECURE_BOOT_SETUP_GUID) && w.Name == u"DremFtmSecureBootSetup") {
        return "DremFtmSecureBootSetup (the factory's path to SecureBootSetup) works only before "
               "ready-to-boot, with a first byte of 1";
      }
      if (GuidEqual(&w.Guid, &SECURE_BOOT_SETUP_GUID)) {
        return "SecureBootSetup can be changed only before the operating system starts, with "
               "the platform's access grant and exactly 7 bytes";
      }
      return "";
    case EFI_UNSUPPORTED:
      if (Has(w.Attributes, EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS)) {
        return "count-based authenticated writes (AW) are not accepted; use time-based (AT)";
      }
      if (!authenticated) return "";
      // The flag just records that "VendorKeysNv" exists; when it does, the signature service
      // itself is what remains to blame.
      return w.AuthenticatedWritesOn
                 ? "authenticated writes are off: the platform's signature service is not "
                   "available"
                 : "authenticated writes are off: the store has no \"VendorKeysNv\", so the "
                   "driver does not start its signature service";
    case EFI_SECURITY_VIOLATION:
      return authenticated ? SecurityViolation(w, c) : "";
    case EFI_INVALID_PARAMETER:
      return c == KeyClass::Private && !authenticated ? "" : InvalidParameter(w, c);
    default:
      return "";
  }
}

}  // namespace nvar::tool
