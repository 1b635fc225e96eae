// Messages of the firmware layer on the firmware's console, one line each,
// prefixed "NvarDxe: ".
#pragma once

#include "nvar/uefi_system_table.h"

namespace nvar::firmware {

// Format as UnicodeSPrint takes it (support/ucs2_print.h).
void ConsoleLine(const EFI_SYSTEM_TABLE* Firmware, const CHAR16* Format, ...);

}  // namespace nvar::firmware
