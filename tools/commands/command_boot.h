// `nvar boot`: the boot entries of an image, listed as `efibootmgr -v`
// shows them and edited as efibootmgr edits them ("Boot####", "BootOrder",
// "BootNext", "Timeout" under the global GUID).
#pragma once

#include <optional>
#include <string>

#include "tools/commands/commands.h"

namespace nvar::tool {

struct BootOptions {
  SessionOptions Session;
  std::string Action = "list";  // list, add, delete, order, next, timeout, active, inactive
  std::string Entry;            // a boot number (hex, as efibootmgr: "0001", "1A")
  std::string Order;            // order: numbers joined by commas
  std::string Value;            // next: a number or "none"; timeout: seconds
  // add
  std::string Label;
  std::string Loader;
  std::string DiskGuid;
  std::string Partition = "1";
  std::string PartStart;
  std::string PartSize;
  std::string Args;
  bool Inactive = false;
};

int RunBoot(const BootOptions& O);

}  // namespace nvar::tool
