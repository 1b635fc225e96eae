// qcow2 files (libvirt and cloud images keep OVMF variable stores in them),
// read and written through `qemu-img convert` of Debian's qemu-utils: the
// tool works on the raw bytes in between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvar::tool {

// The bytes begin with the qcow2 magic "QFI\xfb".
bool IsQcow2(const std::vector<uint8_t>& Bytes);
// The raw content of a qcow2 file's bytes. Throws a usage ToolError when
// qemu-img is missing or refuses them, and before running it when the file
// names another file (a backing file, an external data file) or describes
// a disk larger than the largest variable file.
std::vector<uint8_t> Qcow2ToRaw(const std::vector<uint8_t>& Qcow2);
// Raw bytes as a qcow2 file's bytes; throws as Qcow2ToRaw.
std::vector<uint8_t> RawToQcow2(const std::vector<uint8_t>& Raw);
// A path that names a qcow2 output (it ends in ".qcow2").
bool NamesQcow2(const std::string& Path);

}  // namespace nvar::tool
