/*
 * Recognizes key material by its content, not by its file name. ReadKeyInput loads a file and
 * hands it to ClassifyKeyInput, which tries the signed form, then signature lists, then a
 * certificate, and takes the first that fits. A certificate is wrapped into a signature list, so
 * both unsigned forms leave as lists in Bytes.
 */
#include "tools/secureboot/key_input.h"

#include "tools/cli/tool_error.h"
#include "tools/formats/signature_list_decode.h"
#include "tools/formats/signature_lists.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/secureboot/secure_boot_enroll.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {

std::optional<size_t> CountSignatures(const std::vector<uint8_t>& Lists) {
  if (Lists.empty()) return std::nullopt;
  const SplitLists split = SplitSignatureLists(Lists);
  if (!split.Problem.empty() || split.Lists.empty()) return std::nullopt;
  size_t count = 0;
  for (const SignatureListParts& list : split.Lists) {
    // The minimum is tested first, which also keeps the modulo from dividing by zero. A ListSize
    // of 124 with no extra header and 48-byte signatures gives 96 % 48 = 0.
    if (list.SignatureSize < 16 || (list.ListSize - 28 - list.HeaderSize) % list.SignatureSize != 0) {
      return std::nullopt;
    }
    count += list.Entries.size();
  }
  return count;
}

std::optional<KeyInput> ClassifyKeyInput(const std::vector<uint8_t>& Bytes, const EFI_GUID& Owner) {
  KeyInput in;
  // A default KeyInput already has the kind Empty.
  if (Bytes.empty()) return in;
  if (IsTimeBasedAuthFile(Bytes)) {
    in.Kind = KeyInputKind::SignedAuth;
    in.Bytes = Bytes;
    return in;
  }
  if (const auto count = CountSignatures(Bytes)) {
    in.Kind = KeyInputKind::SignatureLists;
    in.Bytes = Bytes;
    in.Entries = *count;
    return in;
  }
  if (auto der = CertificateDer(Bytes)) {
    in.Kind = KeyInputKind::Certificate;
    in.Bytes = CertificateList(*der, Owner);
    // Moved out only after CertificateList has read it.
    in.Der = std::move(*der);
    in.Entries = 1;
    return in;
  }
  return std::nullopt;
}

std::vector<std::vector<uint8_t>> ParseSha256Hashes(const std::vector<std::string>& Hex,
                                                    const std::string& Option) {
  std::vector<std::vector<uint8_t>> out;
  for (const std::string& h : Hex) {
    const auto bytes = ParseHex(h);
    if (!bytes || bytes->size() != 32) throw UsageError(Option + ": a SHA-256 hash is 64 hex digits");
    out.push_back(*bytes);
  }
  return out;
}

KeyInput ReadKeyInput(const std::string& Path, const EFI_GUID& Owner) {
  if (auto in = ClassifyKeyInput(ReadWholeFile(Path, kExitUsage, kMaxValueBytes, kValueLimitText), Owner)) return std::move(*in);
  throw UsageError(Path + ": neither a certificate (PEM or DER), nor signature lists (.esl), nor "
                          "a signed .auth file");
}

}  // namespace nvar::tool
