// Kept measurements of reclaimed copies: QueryVariableInfo asked again of
// a store that has not changed answers what it answered before, without
// walking the store.
//
// Invariant: an entry answers only while everything its measurement read
// is as it was then: the same store descriptor (Begin, Size, Free, First,
// RecordsOffset, Flags and Backend, the fields a measurement reads), one
// of the driver's own backends whose every operation is counted in
// DriverState::StoreChanges (write/store_changes.h) and the same count,
// so the same image bytes; and the same ScratchPool with no slice in use,
// so the same slices to take. Otherwise the store is measured afresh and
// the entry replaced. The answer, the figures and the enumeration position
// the measurement leaves are those of MeasureReclaimedCopy itself.
#pragma once

#include "nvar/driver_state.h"
#include "write/reclaimed_size.h"

namespace nvar {

// MeasureReclaimedCopy, answered from the kept entry while it holds.
EFI_STATUS MeasureReclaimedCopyKept(DriverState& Driver, NvarStore* Store, ReclaimedSize* Out);

// Drops every kept measurement (the next query of each store measures).
void ForgetMeasurements(DriverState& Driver);

}  // namespace nvar
