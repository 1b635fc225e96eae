#include "write/set_variable_hooks.h"

#include "auth/secure_boot_hooks.h"

namespace nvar {

// Entries join this list, in this order, as they are built: the
// setup-password variable guard; the "SecureBootSetup" write guard, the
// Secure Boot key variable handler and the read-only Secure Boot globals
// guard; the three board hooks.
const SetVariableHook SetVariableHooks[] = {
    SecureBootSetupGuard,
    SecureBootKeyHook,
    SecureBootReadOnlyGuard,
    nullptr,
};

// The one real entry, the setting-item write-back, replaces the
// placeholder once setting items are built.
const PostSetVariableHook PostSetVariableHooks[] = {
    SettingItemWriteBackPlaceholder,
    nullptr,
};

EFI_STATUS SettingItemWriteBackPlaceholder(DriverState& /*Driver*/, const CHAR16* /*Name*/,
                                           const EFI_GUID* /*VendorGuid*/, UINT32 /*Attributes*/,
                                           UINTN /*DataSize*/, const void* /*Data*/,
                                           EFI_STATUS /*Status*/) {
  return EFI_UNSUPPORTED;
}

}  // namespace nvar
