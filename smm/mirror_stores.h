// MirrorStores: copies this driver's non-volatile and/or volatile image over
// the non-SMM half's copy, so both halves hold the same bytes.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// When the images no longer correspond (sizes or the non-volatile records
// offset differ from what the non-SMM half handed over), MirrorBroken is set,
// the non-SMM half's MirrorLost byte becomes 1 and nothing is copied. Does
// nothing without a started module.
void MirrorStores(DriverState& Driver, BOOLEAN Nv, BOOLEAN Volatile);

}  // namespace nvar
