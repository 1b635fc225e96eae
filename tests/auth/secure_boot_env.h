// SecureBootEnv: the driver booted on a flash part whose store a factory
// provisioned ("VendorKeysNv" = 1 and, unless told otherwise,
// "DeploymentModeNv" = 1: Setup mode), with the platform's signature
// service, plus the keys every test signs with (made once per program).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/flash/nor_flash.h"
#include "tests/auth/key_kit.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"

namespace nvar::test {

inline constexpr UINTN kAuthArea = 0x10000;
inline constexpr uint32_t kKeyAttrs = 0x27;  // NV, BS, RT, AT

// PK, KEK (a CA), db, "other" (enrolled nowhere), "kekleaf" issued by the
// KEK, and their signature lists.
struct SharedKeys {
  KeyKit Kit;
  ByteVector PkEsl, KekEsl, DbEsl, OtherEsl;
  std::string PkEslPath, KekEslPath, DbEslPath, OtherEslPath;
};
SharedKeys& Keys();

struct Provision {
  bool VendorKeysNv = true;
  std::optional<uint8_t> DeploymentMode = 1;
  std::vector<fixture::RecordPlan> Extra;
  UINTN AreaSize = kAuthArea;
};

class SecureBootEnv {
 public:
  explicit SecureBootEnv(const Provision& P = {}, host::HostPlatformOptions Options = {});
  // Boots (again) on the same flash part: a reset.
  void Boot();
  void Reboot() { env.reset(); Boot(); }

  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                 const ByteVector& Data) {
    return env->Set(Name, Guid, Attributes, Data);
  }
  ByteVector Get(const std::u16string& Name, const EFI_GUID& Guid, EFI_STATUS* Status = nullptr,
                 uint32_t* Attributes = nullptr) {
    return env->Get(Name, Guid, Status, Attributes);
  }
  // The first byte, or -1 when the variable cannot be read.
  int Byte(const std::u16string& Name, const EFI_GUID& Guid);
  // Enrols db, KEK and PK (the shared keys) in Setup mode, PK last.
  void EnrolAll();
  ByteVector FlashBytes() const {
    return ByteVector(flash.Content().begin(), flash.Content().end());
  }

  UINTN area;
  host::NorFlash flash;
  host::HostPlatformOptions options;
  std::unique_ptr<SmmEnv> env;
};

// Timestamps of sign-efi-sig-list, in order.
std::string Stamp(int Minute);

}  // namespace nvar::test
