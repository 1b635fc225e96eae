// Taking over the firmware's variable services: the four entries of the
// firmware's runtime-services table are saved and replaced by the
// forwarders at TPL_HIGH_LEVEL, and the table's CRC32 is recomputed with
// the boot service CalculateCrc32. Giving them back restores the saved
// entries the same way.
#pragma once

#include "firmware/firmware_platform.h"

namespace nvar::firmware {

void TakeOverVariableServices(FirmwarePlatform& Platform);
void GiveBackVariableServices(FirmwarePlatform& Platform);

}  // namespace nvar::firmware
