// Store initialisation at start-up: the store set in SMRAM built from the
// NVRAM HOB (or, without one, a memory-only layout), the ScratchPool and
// the name cache.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/hob_guids.h"

namespace nvar {

// Bytes of the NVRAM HOB's data that start-up reads.
inline constexpr UINTN kNvramHobDataSize = 28;
inline constexpr UINTN kNvramHobLayoutOffset = 24;

inline constexpr UINTN kDefaultNvStoreSize = 0x30000;
inline constexpr UINTN kMinimumScratchBasis = 0x10000;
inline constexpr UINTN kVolatileStoreSize = 0x10000;

// Builds the StoreList: EFI_OUT_OF_RESOURCES when the pages of the
// ScratchPool or a store image cannot be had; the errors of opening the
// non-volatile store as they are. An NVRAM HOB too short for its fields is
// EFI_INVALID_PARAMETER. The name cache is optional.
EFI_STATUS InitialiseStores(DriverState& Driver);

// Opens the non-volatile store from the NVRAM HOB fields in the module (or
// none), runs a defaults rebuild when asked for or when "StdDefaults" is
// missing, and enters it with its embedded defaults stores into the list.
EFI_STATUS OpenNonVolatileStore(DriverState& Driver);

}  // namespace nvar
