// The hand-over with the non-SMM half: its "NvramMailBox" record, its
// images (PeerImages) and the take-over of their content at start-up.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// Reads "NvramMailBox" through the runtime services of the system table
// into the module. The variable's errors end start-up as they are; a
// record too short for the three addresses, or with one of them null, is
// EFI_INVALID_PARAMETER (the addresses are what the driver calls and writes).
// The non-SMM half's Nv and Volatile descriptors are copied here and the
// copies checked; an address inside SMRAM is EFI_ACCESS_DENIED.
EFI_STATUS ReadMailBox(DriverState& Driver);

// CommitPeerNv: the non-SMM half's non-volatile image replaces the own
// non-volatile store's content. The status is the commit's.
EFI_STATUS CommitPeerNonVolatile(DriverState& Driver);

// Fills PeerImages from the copies of the non-SMM half's Nv and Volatile
// descriptors that ReadMailBox took (a missing descriptor, or one without
// an image, counts as an image of size 0) and the record's PeerStatus.
void FillPeerImages(DriverState& Driver);

// Copies the non-SMM half's volatile image (and, with LAYOUT_MEMORY_ONLY,
// its non-volatile image) into the own stores. EFI_INVALID_PARAMETER when
// a size differs from the own store's.
EFI_STATUS TakeOverPeerImages(DriverState& Driver);

}  // namespace nvar
