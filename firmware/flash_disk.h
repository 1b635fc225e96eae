// Finding the disk that holds the flash image: the first whole-disk Block
// I/O device (not a partition, media present, at most 256 MiB, no file
// system on it) whose bytes hold a store volume. Its bytes are loaded into
// the platform's BlockFlash and its scan kept.
#pragma once

#include "firmware/firmware_platform.h"

namespace nvar::firmware {

// EFI_NOT_FOUND when no disk holds a store volume; EFI_VOLUME_CORRUPTED
// when the first disk with one holds more than two, or two of different
// lengths. Messages on the console say which.
EFI_STATUS FindFlashDisk(FirmwarePlatform& Platform);

}  // namespace nvar::firmware
