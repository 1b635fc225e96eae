#include "host/platform/secure_boot_publisher.h"

#include <vector>

#include "auth/secure_boot_publish.h"
#include "host/platform/host_platform.h"
#include "nvar/variable_guids.h"

namespace nvar::host {
namespace {

// Room for any variable the driver stores (records are at most 64 KiB).
constexpr size_t kScratchSize = 0x10000;

}  // namespace

EFI_STATUS PublishSecureBootState(HostPlatform& Platform) {
  void* interface = nullptr;
  if (EFI_ERROR(Platform.SmmProtocols().Locate(&TRUSTED_SMM_VARIABLE_GUID, nullptr, &interface)) ||
      interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<UINT8> scratch(kScratchSize);
  return PublishSecureBootVariables(*static_cast<const VariableServices*>(interface),
                                    scratch.data(), scratch.size());
}

}  // namespace nvar::host
