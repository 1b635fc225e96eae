#include "tools/secureboot/signature_list_edit.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "nvar/auth_guids.h"
#include "support/little_endian.h"
#include "tools/cli/tool_error.h"
#include "tools/formats/signature_list_decode.h"
#include "tools/formats/signature_lists.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {

std::vector<uint8_t> Sha256Of(const uint8_t* Bytes, size_t Size) {
  std::vector<uint8_t> digest(32);
  unsigned int size = 0;
  EVP_Digest(Bytes, Size, digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

SignatureMatch ParseSignatureMatch(const std::string& Argument) {
  SignatureMatch m;
  m.Text = Argument;
  if (Argument.size() == 36) {
    if (const auto g = ParseGuidArgument(Argument)) {
      m.Owner = *g;
      return m;
    }
  }
  if (Argument.size() == 64) {
    if (const auto hex = ParseHex(Argument)) {
      m.Sha256 = *hex;
      return m;
    }
  }
  if (std::filesystem::is_regular_file(Argument)) {
    const auto der = CertificateDer(ReadWholeFile(Argument, kExitUsage, kMaxValueBytes, kValueLimitText));
    if (!der) throw UsageError("--remove " + Argument + ": not a certificate (PEM or DER)");
    m.Sha256 = Sha256Of(der->data(), der->size());
    return m;
  }
  throw UsageError("--remove " + Argument +
                   ": neither an owner GUID, a SHA-256 (64 hex digits) nor a certificate file");
}

ListEdit RemoveSignatures(const std::vector<uint8_t>& Lists,
                          const std::vector<SignatureMatch>& Matches) {
  ListEdit edit;
  std::vector<bool> used(Matches.size(), false);
  const SplitLists split = SplitSignatureLists(Lists);
  for (const SignatureListParts& list : split.Lists) {
    const bool certificates = GuidEqual(&list.Type, &EFI_CERT_X509_GUID);
    std::vector<uint8_t> kept(list.Start, list.Start + 28 + list.HeaderSize);
    size_t entries = 0;
    for (const SignatureEntry& entry : list.Entries) {
      // A certificate is named by the SHA-256 of its DER, a hash by itself.
      const std::vector<uint8_t> name = certificates
                                            ? Sha256Of(entry.Data, entry.Size)
                                            : std::vector<uint8_t>(entry.Data, entry.Data + entry.Size);
      bool removed = false;
      for (size_t i = 0; i < Matches.size(); ++i) {
        const SignatureMatch& m = Matches[i];
        const bool hit = m.Owner ? GuidEqual(entry.Owner, &*m.Owner) : m.Sha256 == name;
        if (hit) removed = used[i] = true;
      }
      if (removed) {
        ++edit.Removed;
      } else {
        kept.insert(kept.end(), entry.Owner, entry.Data + entry.Size);
        ++entries;
      }
    }
    if (entries > 0) {
      StoreLe32(kept.data() + 16, static_cast<uint32_t>(kept.size()));
      edit.Lists.insert(edit.Lists.end(), kept.begin(), kept.end());
    }
  }
  for (size_t i = 0; i < Matches.size(); ++i) {
    if (!used[i]) edit.Unmatched.push_back(Matches[i].Text);
  }
  return edit;
}

}  // namespace nvar::tool
