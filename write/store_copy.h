// Copying variables between stores: the basis of every rebuilt image. A
// copy holds one full record per variable with its newest data; chains,
// deleted and broken records and unused GuidTable entries stay behind.
#pragma once

#include "nvar/driver_state.h"
#include "write/copy_filters.h"

namespace nvar {

// A copy lists names into a buffer as large as Source: a name of
// Characters units fits it, with its terminator, when this holds. The
// measurement of a copy answers by the same rule.
inline bool CopyNameFits(UINTN Characters, const NvarStore* Source) {
  return (Characters + 1) * sizeof(CHAR16) <= Source->Size;
}

// EFI_ALREADY_STARTED when Destination holds the variable already.
EFI_STATUS CopyVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                        NvarStore* Source, NvarStore* Destination);

// Copies every variable of Source that Filter(Parameter, ...) accepts (all
// without a filter), then runs Copiers with the copy context set.
EFI_STATUS CopyStore(DriverState& Driver, NvarStore* Source, NvarStore* Destination,
                     CopyFilter Filter, const void* Parameter, const Copier* Copiers);

// CopyStore into a fresh scratch image shaped like Source. On success the
// caller owns the slice (ScratchRelease of Scratch->Begin); on failure it
// has been released.
EFI_STATUS CopyStoreToScratch(DriverState& Driver, NvarStore* Source, CopyFilter Filter,
                              const void* Parameter, NvarStore* Scratch, const Copier* Copiers);

}  // namespace nvar
