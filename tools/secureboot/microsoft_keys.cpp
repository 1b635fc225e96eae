#include "tools/secureboot/microsoft_keys.h"

#include <openssl/x509.h>

#include "host/crypto/openssl_handles.h"
#include "nvar/auth_guids.h"
#include "nvar/secure_boot_guids.h"
#include "tools/formats/signature_lists.h"
#include "tools/cli/tool_error.h"
#include "tools/formats/edk2_store_reader.h"
#include "tools/image/file_io.h"
#include "tools/secureboot/secure_boot_enroll.h"

namespace nvar::tool {
namespace {

// The subject's organisation.
std::string Organisation(const X509* Cert) {
  const X509_NAME* name = X509_get_subject_name(Cert);
  const int at = X509_NAME_get_index_by_NID(name, NID_organizationName, -1);
  if (at < 0) return {};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

std::string CommonName(const X509* Cert) {
  const X509_NAME* name = X509_get_subject_name(Cert);
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return {};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

// Microsoft's certificates of one key database, each as its own list.
size_t TakeMicrosoft(const std::vector<uint8_t>& Lists, const std::string& Display,
                     std::vector<uint8_t>& Out, std::vector<std::string>& Subjects) {
  size_t taken = 0;
  for (const SignatureListParts& list : SplitSignatureLists(Lists).Lists) {
    if (!GuidEqual(&list.Type, &EFI_CERT_X509_GUID)) continue;
    for (const SignatureEntry& entry : list.Entries) {
      const unsigned char* p = entry.Data;
      host::crypto::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(entry.Size)));
      if (!cert || Organisation(cert.get()) != "Microsoft Corporation") continue;
      EFI_GUID owner{};
      std::copy(entry.Owner, entry.Owner + 16, reinterpret_cast<uint8_t*>(&owner));
      const auto one = CertificateList(std::vector<uint8_t>(entry.Data, entry.Data + entry.Size), owner);
      Out.insert(Out.end(), one.begin(), one.end());
      Subjects.push_back(Display + ": " + CommonName(cert.get()));
      ++taken;
    }
  }
  return taken;
}

}  // namespace

MicrosoftKeys ReadMicrosoftKeys(const std::string& StoreFile) {
  std::vector<Edk2Variable> store;
  try {
    store = ReadEdk2Store(ReadWholeFile(StoreFile, kExitUsage));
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
