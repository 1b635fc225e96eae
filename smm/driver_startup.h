// Driver start-up: from the hand-over record to the patched SMM
// runtime-services table. It may end early at any step with that step's
// status; what was registered until then stays registered, and the SMM
// runtime-services table is patched only after the non-SMM half has been
// told that this driver is ready.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

EFI_STATUS RunDriverStartup(DriverState& Driver);

}  // namespace nvar
