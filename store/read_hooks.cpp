#include "store/read_hooks.h"

namespace nvar {

// Board and setting-item hooks join this list as they are built.
const GetVariableHook GetVariableHooks[] = {
    nullptr,
};

// Empty in this system; entries follow the rule of RunGetNextVariableNameHooks.
const GetNextVariableNameHook GetNextVariableNameHooks[] = {
    nullptr,
};

}  // namespace nvar
