// Writes the certificate fuzzer's seeds into the folder given: every DER
// object of the python3-cryptography-vectors X.509 collection (when the
// package is installed) and the parser tests' model certificate.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/auth/certificate_files.h"
#include "tests/auth/der_builder.h"

namespace {

void Write(const std::string& Folder, const std::string& Name, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Folder + "/" + Name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  Write(folder, "model.der", nvar::test::CertificateModel{}.Build());
  size_t n = 0;
  if (const auto vectors = nvar::test::X509VectorFolder()) {
    for (const auto& file : nvar::test::LoadX509Vectors(*vectors)) {
      Write(folder, "vector-" + std::to_string(n++) + ".der", file.Der);
    }
  }
  std::printf("%zu vector seeds\n", n);
  return 0;
}
