#include "tools/formats/blank_flash.h"

#include <algorithm>

namespace nvar::tool {

std::optional<uint8_t> BlankFlashByte(const std::vector<uint8_t>& Bytes) {
  if (Bytes.empty() || (Bytes[0] != 0x00 && Bytes[0] != 0xFF)) return std::nullopt;
  const uint8_t b = Bytes[0];
  if (!std::all_of(Bytes.begin(), Bytes.end(), [b](uint8_t x) { return x == b; })) return std::nullopt;
  return b;
}

std::string BlankFlashText(size_t Size, uint8_t Byte) {
  return "a blank flash of " + std::to_string(Size) + " bytes (every byte " + (Byte == 0 ? "0x00" : "0xFF") +
         "): no variables until firmware formats it at its first boot";
}

}  // namespace nvar::tool
