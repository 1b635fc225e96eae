// The one driver instance that context-less entries reach: SMI handlers,
// protocol notifications, the VariableServices tables and the store-update
// protocol carry no context pointer. The entry point sets it; a test sets
// or clears it to start a fresh driver. It is the driver's only static
// state.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// The running driver, or null when none has been started.
DriverState* ActiveDriver();
void SetActiveDriver(DriverState* Driver);

// The SMM module state of the running driver, or null.
SmmModuleState* ActiveModule();

}  // namespace nvar
