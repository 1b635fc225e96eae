/*
 * Keeps a single driver pointer, null at start; the module is read through it on each call, not
 * cached.
 */
#include "support/driver_instance.h"

namespace nvar {
namespace {

DriverState* gActiveDriver = nullptr;

}  // namespace

DriverState* ActiveDriver() { return gActiveDriver; }

void SetActiveDriver(DriverState* Driver) { gActiveDriver = Driver; }

SmmModuleState* ActiveModule() {
  return gActiveDriver != nullptr ? gActiveDriver->Module : nullptr;
}

}  // namespace nvar
