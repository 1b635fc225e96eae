// How much of a store a reclaim would leave in use, found without
// building the reclaimed copy.
//
// Invariant: the figures are exactly those CopyStoreToScratch(Store, no
// filter, no copiers) leaves in its copy (Free and GuidCount), and so is
// the status, including the ScratchPool slices it would need: the same
// variables in the same order, each planned by the record writer's own
// PlanFullRecord against the GUID indices the copy would give, a variable
// listed twice counted once.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/nvar_store.h"

namespace nvar {

struct ReclaimedSize {
  UINTN Free;       // offset of the copy's Free from its Begin
  UINTN GuidCount;  // GuidTable entries the copy uses
};

EFI_STATUS MeasureReclaimedCopy(DriverState& Driver, NvarStore* Store, ReclaimedSize* Out);

}  // namespace nvar
