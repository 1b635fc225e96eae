// The host platform an image file boots on: where the image is mapped, the
// SMRAM it needs, the built-in defaults file, the non-SMM half's starting
// image and the NVRAM HOB naming the image's store areas. Shared by every
// command that boots the driver on an image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/flash/nor_flash.h"
#include "host/platform/host_platform.h"
#include "tools/image/image_scan.h"

namespace nvar::tool {

// Images up to 16 MiB end at 4 GiB, as a BIOS flash part does; larger ones
// start at the next lower 16 MiB boundary.
UINT64 FlashBaseFor(size_t Size);

// Options for a platform over Flash, whose content is Image (as it now is).
// The non-SMM half copies its starting area out of Image when the platform
// is sealed (the driver's start): Image must stay valid and unchanged until
// then.
host::HostPlatformOptions ImagePlatformOptions(std::span<const uint8_t> Image,
                                               const ImageLayout& Layout, host::NorFlash& Flash);

// The NVRAM HOB for the image's areas on Flash.
void AddImageNvramHob(host::HostPlatform& Platform, const ImageLayout& Layout,
                      const host::NorFlash& Flash);

}  // namespace nvar::tool
