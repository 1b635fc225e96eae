#include "tools/cli/lifecycle_phase.h"

namespace nvar::tool {

std::optional<Phase> ParsePhase(std::string_view Text) {
  if (Text == "boot") return Phase::Boot;
  if (Text == "locked") return Phase::Locked;
  if (Text == "runtime") return Phase::Runtime;
  return std::nullopt;
}

const char* PhaseName(Phase P) {
  switch (P) {
    case Phase::Boot: return "boot";
    case Phase::Locked: return "locked";
    case Phase::Runtime: return "runtime";
  }
  return "boot";
}

}  // namespace nvar::tool
