// Variables that earlier boot phases left in HOBs: the PeiVariableHob
// records gathered into "KovPeiVarStr", and the variables of one
// HobVariableStore. Both run once, inside start-up, and report nothing: a
// failure leaves variables unset and start-up goes on.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/hob_guids.h"
#include "nvar/platform_guids.h"
#include "smm/hob_list.h"

namespace nvar {

// Vendor of "KovPeiVarStr": the "MonotonicCounter" vendor GUID.
inline constexpr const EFI_GUID& KOV_PEI_VARIABLE_GUID = MONOTONIC_COUNTER_GUID;

inline constexpr UINTN kPeiRecordHeadSize = 18;
inline constexpr UINTN kPeiCollectionLimit = 0xC000;

// The first HOB of the authenticated form, else the first of the plain
// form; Out->Hob is null when there is neither (or no HOB list).
void FindHobVariableStore(DriverState& Driver, GuidHobView* Out);

// Gathers the PeiVariableHob records, first record of a name and vendor
// winning, into "KovPeiVarStr" (a 16-bit count, then the records). Nothing
// is written without any such HOB, when the collection buffer cannot be
// had, or when the records would pass 0xC000 bytes. A HOB too short for the
// record its Size field describes is passed over.
void CollectPeiVariables(DriverState& Driver);

// Sets every variable marked for application in the HobVariableStore. Only
// the bytes of the HOB are read: a record that would pass the image's end
// or the HOB's end ends the walk, and a record whose name is not a
// terminated UCS-2 string is not applied.
void ApplyHobVariableStore(DriverState& Driver, const GuidHobView* Store);

}  // namespace nvar
