// The reading services' hook lists: constant, null-terminated, called in
// order. The driver's assembly (AssembleDriverParts) points a DriverState
// at these unless a test gives it its own.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

extern const GetVariableHook GetVariableHooks[];
extern const GetNextVariableNameHook GetNextVariableNameHooks[];

}  // namespace nvar
