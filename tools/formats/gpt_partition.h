// The partition a loader lives on, read from the GPT of a disk or a disk
// image with libblkid (Debian's libblkid1, loaded when first needed), as
// efibootmgr -d DISK -p N reads it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/formats/load_option.h"

namespace nvar::tool {

// Partition Number of Disk: its unique GUID, first LBA and size in LBAs of
// the disk's logical sector size. Throws a usage ToolError naming Disk when
// it cannot be read, holds no GPT, or has no such partition.
PartitionSpec ReadGptPartition(const std::string& Disk, uint32_t Number);

}  // namespace nvar::tool
