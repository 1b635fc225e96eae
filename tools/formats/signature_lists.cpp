#include "tools/formats/signature_lists.h"

#include <algorithm>

#include "support/little_endian.h"

namespace nvar::tool {

SplitLists SplitSignatureLists(const uint8_t* Bytes, size_t Size) {
  SplitLists out;
  size_t offset = 0;
  while (offset < Size) {
    const size_t remaining = Size - offset;
    const uint8_t* list = Bytes + offset;
    if (remaining < 28) {
      out.Problem = std::to_string(remaining) + " bytes after the last list do not form a list";
      break;
    }
    SignatureListParts parts;
    parts.Offset = offset;
    parts.Start = list;
    parts.ListSize = LoadLe32(list + 16);
    parts.HeaderSize = LoadLe32(list + 20);
    parts.SignatureSize = LoadLe32(list + 24);
    if (parts.ListSize < 28 || parts.ListSize > remaining ||
        uint64_t{28} + parts.HeaderSize > parts.ListSize) {
      out.Problem = "a list at byte " + std::to_string(offset) + " has an impossible size";
      break;
    }
    std::copy(list, list + 16, reinterpret_cast<uint8_t*>(&parts.Type));
    if (parts.SignatureSize >= 16) {
      const size_t count = (parts.ListSize - 28 - parts.HeaderSize) / parts.SignatureSize;
      const uint8_t* entry = list + 28 + parts.HeaderSize;
      for (size_t i = 0; i < count; ++i, entry += parts.SignatureSize) {
        parts.Entries.push_back({entry, entry + 16, parts.SignatureSize - 16u});
      }
    }
    out.Lists.push_back(std::move(parts));
    offset += out.Lists.back().ListSize;
  }
  return out;
}

}  // namespace nvar::tool
