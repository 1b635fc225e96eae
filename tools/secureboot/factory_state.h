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

// A store brought in whole (`import --provision`) starts in the mode its
// keys make: User (0) when it holds an enrolled "PK" (time-based
// authenticated, with data), Setup (1) when it holds none. Appends
// "DeploymentModeNv" so unless the variables hold it already; otherwise
// the store being replaced would hand its own mode on, whatever keys the
// new variables bring.
void AddProvisionedSecureBootMode(std::vector<VariableEntry>& Variables);

}  // namespace nvar::tool
