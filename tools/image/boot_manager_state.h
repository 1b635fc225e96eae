// What the firmware's boot manager publishes before it starts the operating
// system, done by the tool for `--phase runtime`: "OsIndicationsSupported"
// (BS,RT, a UINT64) with EFI_OS_INDICATIONS_BOOT_TO_FW_UI, so that
// `bootctl reboot-to-firmware` and `systemctl reboot --firmware-setup` find
// the request supported and set "OsIndications" through the mount.
#pragma once

#include "host/platform/variable_client.h"

namespace nvar::tool {

inline constexpr uint64_t EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x1;

// Through the non-SMM half's services, as the boot manager calls them; a
// variable that exists already is left alone. Returns the SetVariable
// status (EFI_SUCCESS when it existed).
EFI_STATUS PublishBootManagerState(host::VariableClient& Client);

}  // namespace nvar::tool
