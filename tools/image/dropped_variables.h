// Noticing the variables a write made the driver drop. When a write does not
// fit even into a reclaimed store, the driver's second reclaim pass keeps
// only the preserved variables (and those with a default) and drops the
// rest; the write still succeeds. The tool compares the non-volatile
// store's live variables before and after each write and names what went.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "tools/image/variable_names.h"

namespace nvar::tool {

class DriverSession;

// The live variables of the non-volatile store in the image's current area
// (empty when the image holds no readable store).
std::vector<VariableKey> LiveNvVariables(std::span<const uint8_t> Image);

// Variables of Before that After lacks, except Written (the write's own
// target, which a write may delete).
std::vector<VariableKey> DroppedVariables(const std::vector<VariableKey>& Before,
                                          const std::vector<VariableKey>& After,
                                          const VariableKey& Written);

// "nvar: writing "X" made the driver drop ... : "A" (guid), ..." on Err,
// nothing when Dropped is empty.
void ReportDropped(std::ostream& Err, const std::string& Written, const std::vector<VariableKey>& Dropped);

// SetVariable through Session that reports, on Err, the variables it made
// the driver drop. Keeps the live-variable list between writes so that a
// series of writes (an import, a mount) walks the store once per write.
class WatchedWriter {
 public:
  WatchedWriter(DriverSession& Session, std::ostream& Err);
  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                 const std::vector<uint8_t>& Data);
  // What the last successful write dropped.
  const std::vector<VariableKey>& LastDropped() const { return dropped_; }

 private:
  DriverSession& session_;
  std::ostream& err_;
  std::vector<VariableKey> live_;
  std::vector<VariableKey> dropped_;
};

}  // namespace nvar::tool
