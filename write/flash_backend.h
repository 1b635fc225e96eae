// FlashBackend: the backend of the flash-backed non-volatile store. Writes
// go to flash through FlashAccess and are mirrored in the memory image, so
// the image always holds what flash holds, also after a failed erase or
// write.
//
// The store has a main area and an optional backup area of the same size,
// each a firmware volume with one file whose State byte says which area
// holds the current store. A whole-store rewrite goes to the area not in
// use, and the areas switch roles only once the new copy is complete, so a
// power failure at any moment leaves one loadable copy.
//
// Delta (the distance from image to MainArea) is set by Reload: Reload is
// the first operation called on a freshly initialised backend. Verify reads
// only the image's head (its first 256 bytes); every image this backend
// loads or rewrites is at least that long.
#pragma once

#include "nvar/driver_state.h"
#include "write/flash_access.h"

namespace nvar {

// Fills the nine operations, the driver pointer, the flash interface and the
// areas (BackupArea 0: a single area). Delta starts at 0 until Reload.
void FlashBackendInit(FlashBackend* Backend, DriverState* Driver, FlashAccess* Flash,
                      UINTN MainArea, UINTN BackupArea);

}  // namespace nvar
