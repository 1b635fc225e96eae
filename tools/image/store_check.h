// `nvar check`: what the image's store areas hold, read byte by byte with
// the store's own walking rules, without booting the driver.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/page_bytes.h"
#include "tools/image/image_scan.h"
#include "tools/image/store_view.h"

namespace nvar::tool {

// What a byte of the current area holds.
enum class ByteUse : char {
  Head = 'H',        // volume and file headers
  Live = '#',        // records holding a live variable's current data
  Superseded = '+',  // older records of a live variable
  Deleted = 'x',     // records of deleted variables
  Broken = '!',      // invalid or unreachable records
  GuidTable = 'g',
  Free = '.',        // erased space
};

struct RecordTally {
  size_t Records = 0;
  size_t Bytes = 0;
};

struct StoreReport {
  std::vector<StoreAreaInfo> Areas;
  size_t Current = 0;
  bool HasDefaultsFile = false;
  size_t StoreSize = 0;
  size_t RecordsOffset = 0;
  size_t Variables = 0;  // live variables
  RecordTally Live, Superseded, Deleted, Broken;
  size_t GuidEntries = 0;      // GuidTable entries in use
  size_t GuidEntriesLive = 0;  // of them, referred to by live variables
  size_t FreeBytes = 0;
  // Bytes of that free space that are not erased (a write cut short, or
  // records behind a damaged first record): the store's next write
  // reclaims before it appends.
  size_t UncleanBytes = 0;
  // Free space once a reclaim has rebuilt the store (measured with the
  // driver's own copy procedure); empty when the measurement failed.
  std::optional<size_t> FreeAfterReclaim;
  // The same for the second reclaim pass, which a write that does not fit
  // after the first runs: it keeps only the preserved variables, the
  // defaults variables and those with a default, and drops the others.
  std::optional<size_t> FreeAfterOverflowReclaim;
  size_t DroppedByOverflowReclaim = 0;
  // One entry per byte of the current area (in huge pages where the
  // area is large: a page fault for every 4 KiB would cost more than the
  // marking).
  std::vector<ByteUse, host::PageAllocator<ByteUse>> Map;
};

StoreReport AnalyzeStore(const StoreView& View, const ImageLayout& Layout);
// The report as text, with an occupancy picture Columns cells wide.
std::string RenderReport(const StoreReport& Report, size_t Columns = 64, size_t Rows = 8);

}  // namespace nvar::tool
