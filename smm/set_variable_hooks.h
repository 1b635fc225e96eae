// The SetVariable hook lists: constant, null-terminated, called in order.
// The driver's assembly (AssembleDriverParts) points a DriverState at
// these unless a test gives it its own.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// Asked before the store write; the first answer other than
// EFI_UNSUPPORTED decides the request and the stores are not touched.
extern const SetVariableHook SetVariableHooks[];
// Told the final status of every request; never empty.
extern const PostSetVariableHook PostSetVariableHooks[];

}  // namespace nvar
