// A blank flash part: every byte 0x00 (as Debian ships AArch64's
// AAVMF_VARS.fd, 64 MiB of zeros) or every byte 0xFF (erased). It holds no
// variables: firmware formats it as a store at its first boot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nvar::tool {

// The one byte a blank flash holds everywhere; nullopt for any other file
// (an empty one included).
std::optional<uint8_t> BlankFlashByte(const std::vector<uint8_t>& Bytes);
// "a blank flash of N bytes (every byte 0x00): no variables until firmware
// formats it at its first boot"
std::string BlankFlashText(size_t Size, uint8_t Byte);

}  // namespace nvar::tool
