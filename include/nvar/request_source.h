// Request sources of the write gate: a trusted request may rewrite
// read-only variables, an untrusted one may not.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

inline constexpr UINT32 REQUEST_TRUSTED = 2;
inline constexpr UINT32 REQUEST_UNTRUSTED = 3;

}  // namespace nvar
