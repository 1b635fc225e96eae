// The driver's assembly: the one place that knows every part. The store and
// write layers call through the lists and checks a DriverState points at;
// this fills them from the platform protections, the authenticated
// variables and the policies above them.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// The policy gate (CheckSetVariable) and the authenticated-write rules
// (CheckAuthenticatedWrite).
extern const WriteChecks DriverWriteChecks;

// Points Driver at GetVariableHooks, GetNextVariableNameHooks,
// SetVariableHooks, PostSetVariableHooks and DriverWriteChecks.
void AssembleDriverParts(DriverState& Driver);

}  // namespace nvar
