// The name cache against the store walk for one name: FindVariable with
// and without the cache must find the same records; and the cache's
// structure.
#pragma once

#include <string>

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar::test {

void ExpectCacheAgreesWithWalk(DriverState& Driver, const std::u16string& Name,
                               const EFI_GUID& Guid);

// The cache's own structure: the nodes in use are the nodes in the chains,
// and an overflowed chain is only found while the cache says it has one.
void ExpectCacheNodesChained(const DriverState& Driver);

}  // namespace nvar::test
