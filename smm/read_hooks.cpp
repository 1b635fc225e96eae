#include "smm/read_hooks.h"

#include "platform/board_hooks.h"
#include "platform/setting_items.h"

namespace nvar {

const GetVariableHook GetVariableHooks[] = {
    SettingItemReadOverride,
    SmiVerifyInfoReader,
    PerspectiveViewReader,
    BoardItemControlSubstitution,
    KovbrxSetupSubstitution,
    nullptr,
};

// Empty in this system; entries follow the rule of RunGetNextVariableNameHooks.
const GetNextVariableNameHook GetNextVariableNameHooks[] = {
    nullptr,
};

}  // namespace nvar
