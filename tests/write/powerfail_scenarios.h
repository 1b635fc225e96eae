// The store operations the power-fail tests interrupt: creating, updating,
// appending to and deleting a variable, reclaim-and-write with and without
// a backup area, committing a rebuilt image and the rebuild with defaults.
#pragma once

#include <vector>

#include "tests/write/powerfail_harness.h"

namespace nvar::test {

std::vector<PowerFailScenario> PowerFailScenarios();

}  // namespace nvar::test
