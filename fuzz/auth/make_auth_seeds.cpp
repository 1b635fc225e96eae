// Seeds of the authenticated-write fuzzer: signed updates of db, KEK and PK
// made with the fuzzer's keys (auth_fuzz_keys.h), in its input format.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/auth/auth_fuzz_keys.h"

namespace {

// Lays out the header the fuzzer decodes: target at byte 0, flags at 1, attributes at 2 to 5, time
// at 6 to 13. Data therefore starts at byte 14, and a change to either side must be matched in the
// other.
void Write(const std::string& Path, uint8_t Target, uint8_t Flags, uint32_t Attributes,
           const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> out = {Target, Flags};
  // Low byte first, as the fuzzer copies these four bytes straight into a uint32_t: 0x67 becomes
  // 67 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(Attributes >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(0);  // TimeValue 0
  out.insert(out.end(), Data.begin(), Data.end());
  if (FILE* f = std::fopen(Path.c_str(), "wb")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = nvar::fuzz::AuthKeysDirectory();
  if (!nvar::fuzz::EnsureAuthKeys(dir)) return 1;
  // Signing needs the key and list files, so EnsureAuthKeys must have succeeded first. The -a
  // matches the append bit 0x40 in the 0x67 passed for db-append, since the signature covers the
  // attributes.
  const std::string cmd = "cd '" + dir + "' && "
      "sign-efi-sig-list -a -t '2030-01-02 00:00:00' -k KEK.key -c KEK.crt db PK.esl dbadd.auth && "
      "sign-efi-sig-list -t '2030-01-02 00:00:00' -k PK.key -c PK.crt KEK db.esl kekset.auth && "
      "sign-efi-sig-list -t '2030-01-02 00:00:00' -k PK.key -c PK.crt dbx db.esl dbx.auth"
      " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return 1;
  const std::string out = argv[1];
  // Target 2 is db in kTargets. Flags 3 | 4 = 7 pass the existing data, and (7 >> 1) & 3 = 3 keeps
  // the stored authentication flags.
  Write(out + "/db-append", 2, 3 | 4, 0x67, nvar::fuzz::ReadKeyFile(dir + "/dbadd.auth"));
  // Flags 5 give (5 >> 1) & 3 = 2, which sets auth.Flags to 0x20.
  Write(out + "/kek-set", 1, 1 | 4, 0x27, nvar::fuzz::ReadKeyFile(dir + "/kekset.auth"));
  Write(out + "/dbx-set", 3, 0, 0x27, nvar::fuzz::ReadKeyFile(dir + "/dbx.auth"));
  Write(out + "/pk-replay", 0, 1 | 4, 0x27, nvar::fuzz::ReadKeyFile(dir + "/PK.auth"));
  // The signature in db.auth was made over the name db, but target 6 presents it for Owned.
  Write(out + "/private", 6, 0, 0x27, nvar::fuzz::ReadKeyFile(dir + "/db.auth"));
  std::vector<uint8_t> count(560 + 4, 0);
  count[0] = 9;
  count[14] = 0xF1;
  count[15] = 0x0E;
  Write(out + "/count-delete", 7, 1 | 2, 0, count);
  return 0;
}
