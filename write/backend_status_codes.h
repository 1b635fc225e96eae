// The reports the store backends send to the platform's status-code
// service. Nothing is reported without a driver or a service.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// A whole store image is about to be rewritten; not reported at runtime.
void ReportStoreRewrite(const DriverState* Driver);
// A flash operation failed. Failed write-enables and writes are reported
// only before runtime; failed erases also at runtime (EvenAtRuntime).
void ReportFlashFailure(const DriverState* Driver, BOOLEAN EvenAtRuntime);

}  // namespace nvar
