// `nvar export --edk2 OUT.fd [--edk2-like STORE.fd]`: the image's variables
// as an edk2 store file that OVMF boots from.
#pragma once

#include <string>
#include <vector>

#include "tools/formats/variable_entry.h"

namespace nvar::tool {

// The store file for Served (the variables the driver enumerates at boot):
// in the layout of the store file at LikePath, or of Debian's
// OVMF_VARS_4M.fd when LikePath is empty. Throws a usage ToolError (exit
// status 2) when LikePath cannot be read or is no edk2 store file, and when
// the variables cannot be expressed there or do not fit.
std::vector<uint8_t> Edk2StoreFor(const std::vector<VariableEntry>& Served, const std::string& LikePath);

}  // namespace nvar::tool
