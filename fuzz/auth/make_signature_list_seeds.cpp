// Writes the signature-list fuzzer's seeds: two split octets, then an
// appended payload and an existing database laid out by the tests' list
// builder (SHA-256 lists with shared hashes, an X.509 list, a tail).
#include <cstdio>
#include <fstream>
#include <string>

#include "nvar/auth_guids.h"
#include "tests/auth/der_builder.h"
#include "tests/auth/signature_list_builder.h"

namespace {

using nvar::test::ListBytes;

void Write(const std::string& Folder, const std::string& Name, const ListBytes& New,
           const ListBytes& Existing) {
  ListBytes seed{static_cast<uint8_t>(New.size() >> 8), static_cast<uint8_t>(New.size())};
  seed.insert(seed.end(), New.begin(), New.end());
  seed.insert(seed.end(), Existing.begin(), Existing.end());
  std::ofstream out(Folder + "/" + Name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nvar::test;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const ListBytes x509 = SignatureList(
      {.Type = nvar::EFI_CERT_X509_GUID, .Entries = {{kOwnerA, CertificateModel{}.Build()}}});
  const ListBytes db = Join({Sha256List({FakeHash(1), FakeHash(2), FakeHash(3)}, kOwnerA), x509});
  Write(folder, "hashes", Sha256List({FakeHash(2), FakeHash(7)}, kOwnerB), db);
  Write(folder, "twice", Sha256List({FakeHash(1), FakeHash(1)}, kOwnerB), db);
  Write(folder, "x509", Join({x509, Sha256List({FakeHash(3)}, kOwnerA)}), db);
  ListBytes tail = Sha256List({FakeHash(4)}, kOwnerA);
  tail.insert(tail.end(), 20, 0xAB);
  Write(folder, "tail", tail, db);
  return 0;
}
