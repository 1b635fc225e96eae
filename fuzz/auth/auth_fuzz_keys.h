// The keys of the authenticated-write fuzzer, shared by the fuzzer and its
// seed generator: made once with openssl and efitools into a directory next
// to the programs (build-fuzz/auth-keys), so that seeds signed by the
// generator verify in the fuzzer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace nvar::fuzz {

inline std::string AuthKeysDirectory() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto base = ec ? std::filesystem::current_path() : self.parent_path();
  return (base / "auth-keys").string();
}

inline std::vector<uint8_t> ReadKeyFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// PK, KEK and db (RSA-2048, self-signed), their lists PK.esl, KEK.esl,
// db.esl, and the signed enrolment files PK.auth, KEK.auth, db.auth.
inline bool EnsureAuthKeys(const std::string& Dir) {
  if (std::filesystem::exists(Dir + "/PK.auth")) return true;
  std::filesystem::create_directories(Dir);
  std::string script = "cd '" + Dir + "' && for k in PK KEK db; do "
                       "openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 "
                       "-subj \"/CN=fuzz $k/\" -keyout $k.key -out $k.crt && "
                       "cert-to-efi-sig-list $k.crt $k.esl || exit 1; done && "
                       "sign-efi-sig-list -t '2030-01-01 00:00:00' -k PK.key -c PK.crt PK PK.esl PK.auth && "
                       "sign-efi-sig-list -t '2030-01-01 00:00:00' -k PK.key -c PK.crt KEK KEK.esl KEK.auth && "
                       "sign-efi-sig-list -t '2030-01-01 00:00:00' -k KEK.key -c KEK.crt db db.esl db.auth";
  return std::system((script + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace nvar::fuzz
