// The name cache against the store walk for one name: FindVariable with
// and without the cache must find the same records; and the cache's
// structure.
#pragma once

#include <random>
#include <string>

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar::test {

void ExpectCacheAgreesWithWalk(DriverState& Driver, const std::u16string& Name,
                               const EFI_GUID& Guid);

// The cache's own structure: the nodes in use are the nodes in the chains,
// and an overflowed chain is only found while the cache says it has one.
void ExpectCacheNodesChained(const DriverState& Driver);

// Gives the cache's nodes other numbers at random, links and free list
// relabelled with them: the same index, with its nodes out of their
// records' order (as the reuse of freed nodes leaves them), so every
// answer stays the same.
void PermuteCacheNodes(DriverState& Driver, std::mt19937& Random);

}  // namespace nvar::test
