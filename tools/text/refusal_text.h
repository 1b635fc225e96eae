// Refusals in words: what a SetVariable refusal most likely means for the
// request that got it, for the message after the EFI status name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nvar/efi_status.h"

namespace nvar::tool {

// Empty when there is nothing more to say than the status. Existing: the
// attributes of the variable before the write, when it existed.
std::string WhySetRefused(EFI_STATUS Status, std::optional<uint32_t> Existing, uint32_t Requested);

}  // namespace nvar::tool
