// The Secure Boot state a factory writes into a new store, so that a new
// image behaves like a board fresh from the factory: "VendorKeysNv" = 1 (the
// driver locates the signature service at start-up only when it exists, so
// authenticated writes work) and "DeploymentModeNv" = 1 (Setup mode: no
// platform key yet, keys are enrolled without signatures).
#pragma once

#include <vector>

#include "tools/formats/variable_entry.h"

namespace nvar::tool {

std::vector<VariableEntry> FactorySecureBootState();

}  // namespace nvar::tool
