// nvar secureboot export-certs: every certificate of PK, KEK, db and dbx as
// a PEM file named by its variable and index (db-1.pem, db-2.pem, ...) and
// the hash entries of each as one text list (dbx-hashes.txt), so that
// openssl and other tools read them.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <iostream>

#include "host/crypto/openssl_handles.h"
#include "tools/commands/secureboot_commands.h"
#include "tools/formats/signature_list_decode.h"
#include "tools/formats/signature_lists.h"
#include "tools/image/file_io.h"
#include "tools/image/image_session.h"
#include "tools/secureboot/key_writes.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

std::vector<uint8_t> PemOf(const uint8_t* Der, size_t Size) {
  const unsigned char* p = Der;
  host::crypto::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(Size)));
  if (!cert) return {};
  std::unique_ptr<BIO, host::crypto::LibcryptoFree<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert.get());
  char* text = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &text);
  return std::vector<uint8_t>(text, text + size);
}

}  // namespace

int RunSecureBootExportCerts(const SecureBootExportCertsOptions& O) {
  LoadedImage image = LoadImage(O.Session.Image, false, LockMode::Shared);
  auto session = BootDriverReadOnly(image, O.Session.Lifecycle);
  std::error_code error;
  std::filesystem::create_directories(O.Directory, error);
  if (!std::filesystem::is_directory(O.Directory)) {
    throw IoError("export-certs: " + O.Directory + ": cannot make the directory");
  }
  size_t written = 0;
  for (const char* name : {"PK", "KEK", "db", "dbx"}) {
    const KeyVariable& k = *KeyVariableNamed(name);
    std::vector<uint8_t> data;
    if (EFI_ERROR(session->GetVariable(k.Name, KeyVariableGuid(k), nullptr, &data))) continue;
    size_t index = 0;
    std::string hashes;
    for (const SignatureListParts& list : SplitSignatureLists(data).Lists) {
      const DecodedDatabase one = DecodeSignatureLists(
          std::vector<uint8_t>(list.Start, list.Start + list.ListSize), 0);
      const std::string type = one.Lists.empty() ? "?" : one.Lists[0].TypeName;
      for (const SignatureEntry& e : list.Entries) {
        EFI_GUID owner{};
        std::copy(e.Owner, e.Owner + 16, reinterpret_cast<uint8_t*>(&owner));
        if (type == "X509") {
          const std::vector<uint8_t> pem = PemOf(e.Data, e.Size);
          const std::string file = std::string(name) + "-" + std::to_string(++index) + ".pem";
          if (pem.empty()) {
            std::cerr << "nvar: export-certs: " << file << ": not a readable certificate; skipped\n";
            continue;
          }
          WriteFileAtomically(O.Directory + "/" + file, pem);
          std::cout << O.Directory << "/" << file << "\n";
          ++written;
        } else {
          hashes += type + " " + ToHex(std::vector<uint8_t>(e.Data, e.Data + e.Size)) +
                    " owner " + GuidText(owner) + "\n";
        }
      }
    }
    if (!hashes.empty()) {
      const std::string file = O.Directory + "/" + name + "-hashes.txt";
      WriteFileAtomically(file, std::vector<uint8_t>(hashes.begin(), hashes.end()));
      std::cout << file << "\n";
      ++written;
    }
  }
  if (written == 0) std::cout << "no certificates or hashes in PK, KEK, db, dbx\n";
  return kExitOk;
}

}  // namespace nvar::tool
