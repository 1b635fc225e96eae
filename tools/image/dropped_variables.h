// Noticing the variables a write made the driver drop. When a write does not
// fit even into a reclaimed store, the driver's second reclaim pass keeps
// only the preserved variables (and those with a default) and drops the
// rest; the write still succeeds. Only a write during which the driver
// rewrote a store image can have dropped anything: the tool lists the
// non-volatile store's live variables when the driver reports that it is
// about to rewrite one (the flash part still holds the store as it was
// before the write), again after the write, and names what went. A write
// that only appends costs nothing more.
#pragma once

#include <cstdint>
#include <optional>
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
// the driver drop. A series of writes (an import, a mount) walks the store
// only around the writes that made the driver rewrite it.
class WatchedWriter {
 public:
  WatchedWriter(DriverSession& Session, std::ostream& Err);
  ~WatchedWriter();
  WatchedWriter(const WatchedWriter&) = delete;
  WatchedWriter& operator=(const WatchedWriter&) = delete;
  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                 const std::vector<uint8_t>& Data);
  // What the last successful write dropped.
  const std::vector<VariableKey>& LastDropped() const { return dropped_; }

 private:
  DriverSession& session_;
  std::ostream& err_;
  // The live variables when the write's first rewrite was reported.
  std::optional<std::vector<VariableKey>> before_;
  std::vector<VariableKey> dropped_;
};

}  // namespace nvar::tool
