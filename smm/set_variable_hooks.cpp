#include "smm/set_variable_hooks.h"

#include "auth/secure_boot_hooks.h"
#include "platform/board_hooks.h"
#include "platform/setting_items.h"
#include "platform/setup_password.h"

namespace nvar {

// In this order: the setup-password variable guard; the "SecureBootSetup"
// write guard, the Secure Boot key variable handler and the read-only
// Secure Boot globals guard; the three board hooks.
const SetVariableHook SetVariableHooks[] = {
    SetupPasswordHook,
    SecureBootSetupGuard,
    SecureBootKeyHook,
    SecureBootReadOnlyGuard,
    SmiVerifyInfoWriteGuard,
    PerspectiveViewWriteGuard,
    BootFlowFilter,
    nullptr,
};

const PostSetVariableHook PostSetVariableHooks[] = {
    SettingItemWriteBack,
    nullptr,
};

}  // namespace nvar
