// The value rule of "PlatformLang": one ASCII language code, terminated,
// that "PlatformLangCodes" lists.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// EFI_INVALID_PARAMETER when the value is not a single terminated code
// (below 3 bytes, no terminator at the end, a 0 before it, or a ";"), or
// when "PlatformLangCodes" exists and does not list it. Without a codes
// variable, or when it cannot be read into a scratch slice, the value is
// accepted.
EFI_STATUS CheckPlatformLang(DriverState& Driver, UINTN DataSize, const void* Data);

}  // namespace nvar
