#include "tools/secureboot/microsoft_keys.h"

#include "nvar/auth_guids.h"
#include "nvar/secure_boot_guids.h"
#include "tools/formats/signature_lists.h"
#include "tools/cli/tool_error.h"
#include "tools/formats/edk2_store_reader.h"
#include "tools/formats/signature_list_decode.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/secureboot/secure_boot_enroll.h"

namespace nvar::tool {
namespace {

// Microsoft's certificates of one key database, each as its own list.
size_t TakeMicrosoft(const std::vector<uint8_t>& Lists, const std::string& Display,
                     std::vector<uint8_t>& Out, std::vector<std::string>& Subjects) {
  size_t taken = 0;
  for (const SignatureListParts& list : SplitSignatureLists(Lists).Lists) {
    if (!GuidEqual(&list.Type, &EFI_CERT_X509_GUID)) continue;
    for (const SignatureEntry& entry : list.Entries) {
      const auto cert = DecodeCertificate(entry.Data, entry.Size, 0);
      if (!cert || cert->Organisation != "Microsoft Corporation") continue;
      EFI_GUID owner{};
      std::copy(entry.Owner, entry.Owner + 16, reinterpret_cast<uint8_t*>(&owner));
      const auto one = CertificateList(std::vector<uint8_t>(entry.Data, entry.Data + entry.Size), owner);
      Out.insert(Out.end(), one.begin(), one.end());
      Subjects.push_back(Display + ": " + cert->CommonName);
      ++taken;
    }
  }
  return taken;
}

}  // namespace

MicrosoftKeys ReadMicrosoftKeys(const std::string& StoreFile) {
  std::vector<Edk2Variable> store;
  try {
    store = ReadEdk2Store(ReadWholeFile(StoreFile, kExitUsage, kMaxVariableFileBytes, kVariableFileLimitText));
  } catch (const ToolError& e) {
    throw UsageError("--microsoft: " + StoreFile + ": " + e.what());
  }
  MicrosoftKeys keys;
  for (const Edk2Variable& e : store) {
    const VariableEntry& v = e.Variable;
    if (v.Name == u"KEK" && GuidEqual(&v.Guid, &EFI_GLOBAL_VARIABLE)) {
      keys.KekEntries += TakeMicrosoft(v.Data, "KEK", keys.Kek, keys.Subjects);
    } else if (v.Name == u"db" && GuidEqual(&v.Guid, &EFI_IMAGE_SECURITY_DATABASE_GUID)) {
      keys.DbEntries += TakeMicrosoft(v.Data, "db", keys.Db, keys.Subjects);
    }
  }
  if (keys.KekEntries == 0 || keys.DbEntries == 0) {
    throw UsageError("--microsoft: " + StoreFile +
                     " holds no Microsoft KEK and db certificates (subject organisation "
                     "\"Microsoft Corporation\")");
  }
  return keys;
}

}  // namespace nvar::tool
