// Removing entries from EFI_SIGNATURE_LISTs, as `secureboot update
// --remove` does: an entry is named by a certificate (its DER), a SHA-256
// fingerprint of a certificate or the value of a hash entry (64 hex digits),
// or its owner GUID. Lists left without entries are dropped; every other
// byte stays as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::tool {

struct SignatureMatch {
  std::string Text;                      // as given, for messages
  std::optional<EFI_GUID> Owner;         // matches every entry of this owner
  std::vector<uint8_t> Sha256;           // fingerprint of a certificate, or a hash entry's value
};

// What the argument means: a GUID, 64 hex digits, or a certificate file.
// Throws a usage error for anything else.
SignatureMatch ParseSignatureMatch(const std::string& Argument);

struct ListEdit {
  std::vector<uint8_t> Lists;          // the lists without the removed entries
  size_t Removed = 0;
  std::vector<std::string> Unmatched;  // matches that named no entry
};

// Lists must be well formed (CountSignatures says so).
ListEdit RemoveSignatures(const std::vector<uint8_t>& Lists,
                          const std::vector<SignatureMatch>& Matches);

// SHA-256 of Bytes.
std::vector<uint8_t> Sha256Of(const uint8_t* Bytes, size_t Size);

}  // namespace nvar::tool
