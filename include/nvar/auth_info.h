// The authentication state of a variable as read from its records.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

// Flags: extension flags masked with 0x30, plus 0x01 for a non-volatile store.
inline constexpr UINT8 AUTH_INFO_NON_VOLATILE = 0x01;

struct AuthInfo {
  UINT8 Flags;
  UINT8 TimeValue[8];
  UINT8 KeyDigest[32];
};
static_assert(sizeof(AuthInfo) == 41);

}  // namespace nvar
