// The one reading path for the key material users hand to `secureboot
// enroll`, `secureboot sign`, `secureboot update` and `set --file`: a file
// is a certificate (PEM or DER, which becomes one EFI_SIGNATURE_LIST), a
// file of signature lists (an .esl as cert-to-efi-sig-list and
// hash-to-efi-sig-list write it), a signed .auth file, or empty (a delete).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::tool {

enum class KeyInputKind { Empty, Certificate, SignatureLists, SignedAuth };

struct KeyInput {
  KeyInputKind Kind = KeyInputKind::Empty;
  // Certificate and SignatureLists: the signature lists; SignedAuth: the
  // whole file.
  std::vector<uint8_t> Bytes;
  // Certificate: its DER form.
  std::vector<uint8_t> Der;
  size_t Entries = 0;  // signatures in Bytes (not counted for SignedAuth)
};

// Classifies Bytes; Owner is the SignatureOwner of a certificate's list.
// Nullopt when the bytes are none of the four forms.
std::optional<KeyInput> ClassifyKeyInput(const std::vector<uint8_t>& Bytes, const EFI_GUID& Owner);
// Reads and classifies a file; a usage error when it cannot be read or is
// none of the four forms.
KeyInput ReadKeyInput(const std::string& Path, const EFI_GUID& Owner);

// SHA-256 hashes typed as 64 hex digits each; a usage error naming Option
// for any other text.
std::vector<std::vector<uint8_t>> ParseSha256Hashes(const std::vector<std::string>& Hex,
                                                    const std::string& Option);

// Whole, well-formed EFI_SIGNATURE_LISTs (at least one), and how many
// signatures they hold; nullopt otherwise.
std::optional<size_t> CountSignatures(const std::vector<uint8_t>& Lists);

}  // namespace nvar::tool
