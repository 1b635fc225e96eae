// Refusals in words: what a SetVariable refusal most likely means for the
// request that got it, for the message after the EFI status name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "tools/cli/lifecycle_phase.h"

namespace nvar::tool {

// Empty when there is nothing more to say than the status. Existing: the
// attributes of the variable before the write, when it existed.
std::string WhySetRefused(EFI_STATUS Status, std::optional<uint32_t> Existing, uint32_t Requested);

// The setup-password protection's refusals of its own variables (the
// password commands, "NvLockMailbox", the password substitution's
// variables) at the phase the command ran in; empty for any other
// variable or status.
std::string WhyPasswordVariableRefused(const std::u16string& Name, const EFI_GUID& Guid,
                                       EFI_STATUS Status, Phase When);

}  // namespace nvar::tool
