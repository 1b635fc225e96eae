/*
 * Passes store rewrites and flash failures on to the status-code service, unless there is no
 * driver or the event is not to be reported at runtime.
 */
#include "write/backend_status_codes.h"

namespace nvar {
namespace {

void Report(const DriverState* Driver, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  if (Driver != nullptr) ReportStatus(Driver->StatusCodes, Type, Value);
}

BOOLEAN AtRuntime(const DriverState* Driver) {
  // A null Driver counts as not at runtime; Report then drops the event.
  return Driver != nullptr && Driver->Flags.AtRuntime;
}

}  // namespace

void ReportStoreRewrite(const DriverState* Driver) {
  if (AtRuntime(Driver)) return;
  Report(Driver, STATUS_CODE_STORE_REWRITE_TYPE, STATUS_CODE_STORE_REWRITE);
}

void ReportFlashFailure(const DriverState* Driver, BOOLEAN EvenAtRuntime) {
  if (AtRuntime(Driver) && !EvenAtRuntime) return;
  Report(Driver, STATUS_CODE_FLASH_FAILURE_TYPE, STATUS_CODE_FLASH_FAILURE);
}

}  // namespace nvar
