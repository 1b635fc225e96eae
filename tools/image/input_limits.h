// How much the tool reads of each kind of input. Every input is read with
// its limit (file_io.h): a larger one is refused after at most one byte
// more than the limit was read, in bounded memory and time.
#pragma once

#include <cstddef>

#include "tools/image/flash_volume_format.h"
#include "write/record_writer.h"

namespace nvar::tool {

// A variable's value (set --file, standard input, a certificate or .auth
// file): the largest data a write can carry.
inline constexpr size_t kMaxValueBytes = nvar::kMaxDataSize;
inline constexpr const char* kValueLimitText = "the largest value a variable can hold";
// An efivarfs file: the attributes, then a value.
inline constexpr size_t kMaxEfivarfsFileBytes = 4 + kMaxValueBytes;
inline constexpr const char* kEfivarfsFileLimitText = "the largest variable file";
// A JSON variable file or an edk2 variable store: room for every variable
// of the largest store area as JSON writes it (hex doubles the data; names
// and fields add less than as much again).
inline constexpr size_t kMaxVariableFileBytes = 8 * kMaxAreaSize;
inline constexpr const char* kVariableFileLimitText = "any store";
// An image file: the largest SPI NOR flash parts (2 Gbit) that a store sits in.
inline constexpr size_t kMaxImageBytes = size_t{256} << 20;
inline constexpr const char* kImageLimitText = "the largest flash image nvar reads";

// A Shell script for `nvar shell`: it goes into the machine's 8 MiB ESP
// beside the driver.
inline constexpr size_t kMaxScriptBytes = size_t{4} << 20;
inline constexpr const char* kScriptLimitText = "the largest script the machine's ESP takes";

}  // namespace nvar::tool
