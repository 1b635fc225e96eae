// QueryVariableInfo: the size of the store the attributes select, the space
// a reclaim would leave free, and the largest variable that would then fit.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// Header allowance of the largest record header (inline GUID).
inline constexpr UINT64 kQueryHeaderAllowance = 26;

EFI_STATUS QueryVariableInfo(DriverState& Driver, UINT32 Attributes,
                             UINT64* MaximumVariableStorageSize,
                             UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);

}  // namespace nvar
