// The service tables the firmware layer hands the core (see
// firmware_platform.h): BuildPlatformTables fills every table of the
// platform from the firmware's system table, the disk found and the scan
// of its flash image.
#pragma once

#include "firmware/firmware_platform.h"

namespace nvar::firmware {

void BuildPlatformTables(FirmwarePlatform& Platform);

}  // namespace nvar::firmware
