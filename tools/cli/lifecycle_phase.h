// The --phase of a command: how far the driver's lifecycle runs before it.
#pragma once

#include <optional>
#include <string_view>

namespace nvar::tool {

// The lifecycle the driver goes through before a command:
//   boot     start-up only: the offline editor, before anything is locked
//   locked   also SMM ready-to-lock and SMM ready-to-boot
//   runtime  also the end of boot services and the non-SMM half's
//            exit-boot request: what the operating system sees
enum class Phase { Boot, Locked, Runtime };
std::optional<Phase> ParsePhase(std::string_view Text);
const char* PhaseName(Phase P);

}  // namespace nvar::tool
