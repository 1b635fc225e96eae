// Microsoft's Secure Boot certificates as an edk2 store carries them
// (Debian's OVMF_VARS_4M.ms.fd by default): the KEK CA from its "KEK" and
// the db CAs (Windows production, third-party UEFI) from its "db", each
// entry with the owner GUID the store gives it, read at run time so that
// nvar ships no copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nvar::tool {

inline constexpr const char* kDebianMicrosoftStore = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";

struct MicrosoftKeys {
  std::vector<uint8_t> Kek;  // signature lists
  size_t KekEntries = 0;
  std::vector<uint8_t> Db;
  size_t DbEntries = 0;
  std::vector<std::string> Subjects;  // "KEK: CN=...", "db: CN=..."
};

// Takes every certificate of the store's KEK and db whose subject's
// organisation is "Microsoft Corporation". Throws a usage error naming the
// file when it cannot be read, is no edk2 store, or holds no such KEK or db
// certificate.
MicrosoftKeys ReadMicrosoftKeys(const std::string& StoreFile);

}  // namespace nvar::tool
