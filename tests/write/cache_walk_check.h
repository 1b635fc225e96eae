// The name cache against the store walk for one name: FindVariable with
// and without the cache must find the same records.
#pragma once

#include <string>

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar::test {

void ExpectCacheAgreesWithWalk(DriverState& Driver, const std::u16string& Name,
                               const EFI_GUID& Guid);

}  // namespace nvar::test
