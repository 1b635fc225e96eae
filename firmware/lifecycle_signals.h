// The lifecycle the firmware layer signals to the core. Loaded after the
// boot manager (as from the Shell), the driver has missed SMM ready-to-lock
// and ready-to-boot: both are signalled at once when start-up succeeded,
// by installing their protocols in the SMM protocol table. The end of boot
// services is signalled when the firmware signals its event group: the
// SMM end-of-boot-services protocol, then VAR_CMD_EXIT_BOOT from the
// non-SMM half; the driver lives in boot-services memory, so the firmware's
// own variable services are then put back before the memory goes away.
#pragma once

#include "firmware/firmware_platform.h"

namespace nvar::firmware {

void SignalLoadedAfterBoot(FirmwarePlatform& Platform);
EFI_STATUS WatchExitBootServices(FirmwarePlatform& Platform);

}  // namespace nvar::firmware
