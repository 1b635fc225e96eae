#include "smm/driver_assembly.h"

#include "auth/check_authenticated_write.h"
#include "policy/check_set_variable.h"
#include "smm/read_hooks.h"
#include "smm/set_variable_hooks.h"

namespace nvar {

const WriteChecks DriverWriteChecks = {
    CheckSetVariable,
    CheckAuthenticatedWrite,
};

void AssembleDriverParts(DriverState& Driver) {
  Driver.GetVariableHooks = GetVariableHooks;
  Driver.GetNextVariableNameHooks = GetNextVariableNameHooks;
  Driver.SetVariableHooks = SetVariableHooks;
  Driver.PostSetVariableHooks = PostSetVariableHooks;
  Driver.WriteServices = &DriverWriteChecks;
}

}  // namespace nvar
