/*
 * Supplies the variables that set a store's Secure Boot mode. FactorySecureBootState returns a
 * fresh set in Setup mode, while AddProvisionedSecureBootMode scans the caller's list and appends
 * the mode its PK implies; both build the mode entry with DeploymentMode.
 */
#include "tools/secureboot/factory_state.h"

#include "nvar/secure_boot_guids.h"
#include "nvar/secure_boot_state.h"
#include "nvar/variable_attributes.h"

namespace nvar::tool {

namespace {

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

VariableEntry DeploymentMode(uint8_t Mode) {
  return {u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, kNvBs | EFI_VARIABLE_RUNTIME_ACCESS,
          {Mode}, {}, {}};
}

bool Is(const VariableEntry& V, const char16_t* Name, const EFI_GUID& Guid) {
  return V.Name == Name && GuidEqual(&V.Guid, &Guid);
}

}  // namespace

std::vector<VariableEntry> FactorySecureBootState() {
  VariableEntry vendorKeys{u"VendorKeysNv", VENDOR_KEYS_NV_GUID, kNvBs, {1}, {}, {}};
  return {vendorKeys, DeploymentMode(SECURE_BOOT_MODE_SETUP)};
}

void AddProvisionedSecureBootMode(std::vector<VariableEntry>& Variables) {
  bool enrolled = false;
  for (const VariableEntry& v : Variables) {
    // A mode already in the list wins, even when a PK was seen before it.
    if (Is(v, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID)) return;
    // A PK without data or without AT does not count as enrolled.
    if (Is(v, u"PK", EFI_GLOBAL_VARIABLE) && !v.Data.empty() &&
        (v.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
      enrolled = true;
    }
  }
  Variables.push_back(
      DeploymentMode(static_cast<uint8_t>(enrolled ? SECURE_BOOT_MODE_USER : SECURE_BOOT_MODE_SETUP)));
}

}  // namespace nvar::tool
