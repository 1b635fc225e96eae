// The records of a store area found by their "NVAR" signature, whatever a
// walk of the store reaches. A record whose size field was damaged ends the
// store walk there, and every record behind it is invisible to the driver:
// the next reclaim rebuilds the store from what the walk sees and drops
// them. This scan finds them again, for `check` (which names them), for the
// writing commands (which refuse to drop them) and for `salvage` (which
// copies them into a fresh image).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/formats/variable_entry.h"
#include "tools/image/store_view.h"

namespace nvar::tool {

struct FoundVariable {
  VariableEntry Variable;  // name, GUID, attributes, newest valid data, auth
  size_t Offset = 0;       // of its first record, from the area's start
  bool Reached = false;    // the store walk reaches that record
  bool NewerBehind = false;  // reached, but its chain goes on in records the walk misses
};

struct UnrecoveredRecord {
  size_t Offset = 0;
  std::string What;
};

struct RecordsBySignature {
  // Valid records the store walk does not reach: the walk ends at a break
  // and these lie behind it.
  size_t Unreached = 0;
  // Where the damaged record lies (from the area's start) that hides the
  // first of them: a record whose size covers it, or the broken record the
  // walk ended at.
  size_t BreakOffset = 0;
  // The newest live copy of each name and GUID, in address order.
  std::vector<FoundVariable> Variables;
  // Records with a signature that hold nothing recoverable.
  std::vector<UnrecoveredRecord> Unrecovered;

  bool BreakHidesRecords() const { return Unreached != 0; }
  // Variables that only records behind the break hold, or whose newest
  // value is there: what the next reclaim loses.
  std::vector<const FoundVariable*> LostByReclaim() const;
};

RecordsBySignature FindRecordsBySignature(const StoreView& View);

// "\"A\", \"B\" and 3 more" for messages: at most Shown names.
std::string NameList(const std::vector<const FoundVariable*>& Variables, size_t Shown = 8);

}  // namespace nvar::tool
