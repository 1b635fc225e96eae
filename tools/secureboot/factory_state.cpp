#include "tools/secureboot/factory_state.h"

#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"

namespace nvar::tool {

std::vector<VariableEntry> FactorySecureBootState() {
  const uint32_t nvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  VariableEntry vendorKeys{u"VendorKeysNv", VENDOR_KEYS_NV_GUID, nvBs, {1}, {}, {}};
  VariableEntry mode{u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID,
                     nvBs | EFI_VARIABLE_RUNTIME_ACCESS, {1}, {}, {}};
  return {vendorKeys, mode};
}

}  // namespace nvar::tool
