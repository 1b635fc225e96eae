// Writing one input of a fuzz target's seed corpus, for the seed
// generators.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nvar::fuzz {

// Writes Bytes as the file Name in Dir; false when it cannot be written.
inline bool WriteSeed(const std::string& Dir, const std::string& Name,
                      const std::vector<uint8_t>& Bytes) {
  FILE* f = std::fopen((Dir + "/" + Name).c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(Bytes.data(), 1, Bytes.size(), f) == Bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace nvar::fuzz
