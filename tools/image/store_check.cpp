/*
 * Sorts every byte of the current store area by use and prints the result as text with a picture.
 * AnalyzeStore paints one map in passes, and a later pass overwrites an earlier one: headers and
 * GUID table, then damaged slots, then the chains of the valid records, then valid records outside
 * those chains, then unerased bytes in the free space. It then has the store rebuilt in scratch
 * memory to learn what a reclaim would free. RenderReport works from the finished report alone.
 */
#include "tools/image/store_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <set>

#include "host/host_smm.h"
#include "nvar/store_list.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "write/memory_backend.h"
#include "write/scratch_pool.h"
#include "write/store_copy.h"

namespace nvar::tool {
namespace {

// Erased flash, to compare free space with a stretch at a time.
constexpr auto kErasedStretch = [] {
  std::array<uint8_t, 4096> bytes{};
  bytes.fill(0xFF);
  return bytes;
}();

// The cast drops const because the record helpers are handed plain NvarRecord pointers; the code
// here only reads through the result. The offset is not checked, so callers must stay inside the
// area.
NvarRecord* RecordAt(const StoreView& view, size_t offset) {
  return reinterpret_cast<NvarRecord*>(const_cast<uint8_t*>(view.Area().data()) + offset);
}

// A stretch that runs past the map is clipped, and one that starts behind it marks nothing.
void Mark(StoreReport& r, size_t offset, size_t length, ByteUse use) {
  const size_t end = std::min(offset + length, r.Map.size());
  for (size_t i = offset; i < end; ++i) r.Map[i] = use;
}

void Count(RecordTally& t, size_t bytes) {
  ++t.Records;
  t.Bytes += bytes;
}

// Used leaves out the headers before the first record; freeAfter in AnalyzeStore adds them back.
struct ReclaimMeasure {
  size_t Used = 0;       // records plus GuidTable of the rebuilt store
  size_t Variables = 0;  // variables it keeps
};

// An empty member means that its pass gave no measurement; the other may still be set.
struct ReclaimMeasures {
  std::optional<ReclaimMeasure> Rebuilt;  // the first reclaim pass
  std::optional<ReclaimMeasure> Kept;     // the second one
};

// The store rebuilt as a reclaim would: every live variable copied once,
// with its newest data; and, as the second reclaim pass does, only the
// preserved variables, the defaults variables and those that have a
// default (the embedded defaults stores are in the store list for that).
// Both passes read the view's area in place (a store copy only reads its
// source's bytes) and share one ScratchPool.
ReclaimMeasures MeasureReclaims(const StoreView& view) {
  // Declared outside the try block, so a pass measured before an exception is still returned.
  ReclaimMeasures out;
  try {
    host::HostSmm smm;
    StoreList list{};
    DriverState driver{};
    driver.Smst = smm.Table();
    driver.Stores = &list;
    MemoryBackendInit(&driver.MemoryBackend, &driver);
    // Opening and scanning work on a local copy of the store descriptor, so the view's own stays
    // as it was.
    NvarStore source = view.Nv();
    NvarStoreOpen(&source);
    NvarStoreScan(&source);
    for (const CHAR16* name : {u"StdDefaults", u"MfgDefaults"}) {
      // Count moves on only after a successful open, so a missing StdDefaults leaves its slot to
      // MfgDefaults.
      if (OpenEmbeddedStore(name, &source, &list.Stores[list.Count]) != nullptr) ++list.Count;
    }
    if (EFI_ERROR(ScratchPoolCreate(driver, source.Size))) return out;
    for (const bool overflow : {false, true}) {
      NvarStore from = source;
      NvarStore scratch{};
      const EFI_STATUS s =
          overflow ? CopyStoreToScratch(driver, &from, &AnyPredicate, OverflowFilter, &scratch, OverflowCopiers)
                   : CopyStoreToScratch(driver, &from, nullptr, nullptr, &scratch, nullptr);
      // A pass that fails leaves its measure empty and does not keep the other from running.
      if (EFI_ERROR(s)) continue;
      ReclaimMeasure m;
      // Free minus Begin includes the headers, so RecordsOffset comes off. With Free at 1000,
      // records from 72 and 5 GUIDs of 16 bytes, Used is 928 + 80 = 1008.
      m.Used = static_cast<size_t>(scratch.Free - scratch.Begin) - scratch.RecordsOffset +
               kGuidSize * static_cast<size_t>(scratch.GuidCount > 0 ? scratch.GuidCount : 0);
      for (NvarRecord* r = NvarFirstVariable(&scratch); r != nullptr; r = NvarNextVariable(r, &scratch)) {
        ++m.Variables;
      }
      // Released only after the walk above, which reads the scratch copy, and before the next pass
      // needs the pool.
      ScratchRelease(driver, scratch.Begin);
      (overflow ? out.Kept : out.Rebuilt) = m;
    }
    ScratchPoolDestroy(driver);
    return out;
  } catch (const std::exception&) {
    return out;
  }
}

}  // namespace

StoreReport AnalyzeStore(const StoreView& View, const ImageLayout& Layout) {
  StoreReport r;
  r.Areas = Layout.Areas;
  r.Current = Layout.CurrentArea();
  r.HasDefaultsFile = Layout.Defaults.has_value();
  const NvarStore& nv = View.Nv();
  r.StoreSize = nv.Size;
  r.RecordsOffset = nv.RecordsOffset;
  r.Map.assign(r.StoreSize, ByteUse::Free);
  Mark(r, 0, r.RecordsOffset, ByteUse::Head);

  // GuidCount is signed: a negative one must become 0 before the cast, or it would turn into a
  // huge size.
  const size_t guidCount = nv.GuidCount > 0 ? static_cast<size_t>(nv.GuidCount) : 0;
  r.GuidEntries = guidCount;
  // The GUID table fills the end of the area: 10 entries in a 65536-byte store cover the 160 bytes
  // from 65376. The min keeps the subtraction from wrapping when the count is too large for the
  // store.
  Mark(r, r.StoreSize - std::min(r.StoreSize, kGuidSize * guidCount), kGuidSize * guidCount,
       ByteUse::GuidTable);

  // Walk every record slot from the start of the records, as the store's
  // walker does, keeping the valid records and marking the damaged ones.
  const size_t end = static_cast<size_t>(nv.Free - nv.Begin);
  std::vector<size_t> valid;
  size_t pos = r.RecordsOffset;
  while (pos < end) {
    NvarRecord* rec = RecordAt(View, pos);
    if (NvarIsValid(rec, &nv)) {
      valid.push_back(pos);
      pos += NvarSize(rec);
      continue;
    }
    // A damaged slot takes all that is left unless its header gives a plausible size that fits.
    // With 500 bytes left, a claim of 900 marks all 500, and the walk ends there.
    size_t size = end - pos;
    if (NvarHeaderInImage(rec, &nv)) {
      const size_t claimed = NvarSize(rec);
      if (claimed >= kNvarMinSize && claimed <= kNvarMaxSize && claimed <= end - pos) size = claimed;
    }
    Count(r.Broken, size);
    Mark(r, pos, size, ByteUse::Broken);
    pos += size;
  }

  std::set<size_t> reached;
  std::set<size_t> liveGuids;
  for (size_t offset : valid) {
    NvarRecord* first = RecordAt(View, offset);
    const uint8_t flags = NvarFlags(first);
    // Data-only records start no variable; they are counted through the chain of the record that
    // leads to them.
    if (flags & NVAR_DATA_ONLY) continue;
    const bool live = (flags & NVAR_LIVE) != 0;
    if (live) {
      ++r.Variables;
      // Without an inline GUID, the byte behind the header is an index into the GUID table. The
      // set keeps distinct indexes, so three live variables sharing entry 2 count once.
      if (!(flags & NVAR_INLINE_GUID)) liveGuids.insert(View.Area()[offset + kNvarHeaderSize]);
    }
    NvarRecord* newest = NvarNewest(first, &nv);
    // Follow the chain: every record up to the newest one.
    for (NvarRecord* c = first; NvarIsValid(c, &nv);) {
      const size_t at = static_cast<size_t>(NvarBytes(c) - nv.Begin);
      reached.insert(at);
      const size_t size = NvarSize(c);
      if (!live) {
        // A deleted variable's whole chain counts as deleted, its newest record included.
        Count(r.Deleted, size);
        Mark(r, at, size, ByteUse::Deleted);
      } else if (c == newest) {
        Count(r.Live, size);
        Mark(r, at, size, ByteUse::Live);
      } else {
        Count(r.Superseded, size);
        Mark(r, at, size, ByteUse::Superseded);
      }
      if (c == newest || NvarNext(c) == NVAR_NEXT_NONE) break;
      // The link counts from the start of the record that holds it: a record at 100 with a link of
      // 60 leads to 160.
      c = reinterpret_cast<NvarRecord*>(NvarBytes(c) + NvarNext(c));
    }
  }
  // This has to wait until every chain is followed; before that, an update record cannot be told
  // from an orphan.
  for (size_t offset : valid) {
    if (reached.count(offset)) continue;  // data-only records no chain reaches
    const size_t size = NvarSize(RecordAt(View, offset));
    Count(r.Broken, size);
    Mark(r, offset, size, ByteUse::Broken);
  }
  r.GuidEntriesLive = liveGuids.size();

  const size_t guidBytes = kGuidSize * guidCount;
  // The records end at an offset that already includes the headers. With end at 60000 and 10
  // GUIDs, 60160 of 65536 bytes are used and 5376 are free; an overlap of records and table gives
  // 0.
  const size_t used = end + guidBytes;
  r.FreeBytes = used < r.StoreSize ? r.StoreSize - used : 0;
  const std::span<const uint8_t> area = View.Area();
  const size_t freeEnd = std::min(end + r.FreeBytes, area.size());
  for (size_t i = end; i < freeEnd;) {
    // Whole erased stretches are passed with one comparison each.
    const size_t stretch = std::min(sizeof kErasedStretch, freeEnd - i);
    if (std::memcmp(area.data() + i, kErasedStretch.data(), stretch) == 0) {
      i += stretch;
      continue;
    }
    for (const size_t to = i + stretch; i < to; ++i) {
      if (area[i] == 0xFF) continue;
      // These bytes show as broken in the map but stay part of FreeBytes.
      ++r.UncleanBytes;
      r.Map[i] = ByteUse::Broken;
    }
  }
  auto freeAfter = [&](const ReclaimMeasure& m) {
    const size_t after = r.RecordsOffset + m.Used;
    return after < r.StoreSize ? r.StoreSize - after : 0;
  };
  const ReclaimMeasures measured = MeasureReclaims(View);
  if (const auto& rebuilt = measured.Rebuilt) r.FreeAfterReclaim = freeAfter(*rebuilt);
  if (const auto& kept = measured.Kept) {
    r.FreeAfterOverflowReclaim = freeAfter(*kept);
    // 40 live variables of which 12 are kept give 28 dropped; the comparison keeps the unsigned
    // difference from wrapping.
    r.DroppedByOverflowReclaim = r.Variables > kept->Variables ? r.Variables - kept->Variables : 0;
  }
  return r;
}

// Columns and Rows must both be above zero, since their product divides the map size.
std::string RenderReport(const StoreReport& R, size_t Columns, size_t Rows) {
  std::string out;
  char line[256];
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  for (size_t i = 0; i < R.Areas.size(); ++i) {
    const StoreAreaInfo& a = R.Areas[i];
    add("area %zu (%s): offset 0x%zx, %zu bytes, state %s (stored 0x%02X)%s\n", i + 1,
        i == 0 ? "first" : "second", a.Offset, a.Size, AreaStateName(a.State).c_str(),
        a.StoredState, i == R.Current ? ", current" : "");
  }
  if (R.Areas.size() == 1) out += "single area: no backup area\n";
  out += R.HasDefaultsFile ? "built-in defaults file: present\n" : "built-in defaults file: none\n";
  add("store size: %zu bytes, records from offset %zu\n", R.StoreSize, R.RecordsOffset);
  add("variables live: %zu\n", R.Variables);
  add("records live: %zu (%zu bytes)\n", R.Live.Records, R.Live.Bytes);
  add("records superseded: %zu (%zu bytes)\n", R.Superseded.Records, R.Superseded.Bytes);
  add("records deleted: %zu (%zu bytes)\n", R.Deleted.Records, R.Deleted.Bytes);
  add("records broken: %zu (%zu bytes)\n", R.Broken.Records, R.Broken.Bytes);
  add("GUID table: %zu of 256 entries (%zu referred to by live variables), %zu bytes\n",
      R.GuidEntries, R.GuidEntriesLive, R.GuidEntries * 16);
  add("free space: %zu bytes\n", R.FreeBytes);
  if (R.UncleanBytes != 0) {
    add("  of it not erased: %zu bytes (the next write reclaims the store first)\n",
        R.UncleanBytes);
  }
  if (R.FreeAfterReclaim) {
    add("free space after a reclaim: %zu bytes\n", *R.FreeAfterReclaim);
  } else {
    out += "free space after a reclaim: unknown (the store could not be rebuilt)\n";
  }
  if (R.FreeAfterReclaim && R.FreeAfterOverflowReclaim) {
    add("free space after a reclaim that keeps only preserved variables: %zu bytes\n",
        *R.FreeAfterOverflowReclaim);
    add("  a write that needs more than %zu bytes makes the driver drop %zu of %zu variables\n",
        *R.FreeAfterReclaim, R.DroppedByOverflowReclaim, R.Variables);
  }

  const size_t cells = Columns * Rows;
  // Rounded up so that the picture never needs more than Rows rows: with 512 cells, 65536 bytes
  // give 128 per cell and 65537 give 129.
  const size_t perCell = R.Map.empty() ? 1 : (R.Map.size() + cells - 1) / cells;
  add("occupancy (one cell = %zu bytes):\n", perCell);
  for (size_t row = 0; row * Columns * perCell < R.Map.size(); ++row) {
    std::string text = "  ";
    for (size_t col = 0; col < Columns; ++col) {
      const size_t from = (row * Columns + col) * perCell;
      if (from >= R.Map.size()) break;
      const size_t to = std::min(from + perCell, R.Map.size());
      // Damage shows even when it fills only part of a cell; otherwise the
      // use that covers most of the cell.
      size_t counts[128] = {};
      const auto* cell = reinterpret_cast<const unsigned char*>(R.Map.data()) + from;
      // Comparing the cell with itself shifted by one byte succeeds only if each byte equals the
      // next. A one-byte cell compares nothing and counts as uniform.
      if (std::memcmp(cell, cell + 1, to - from - 1) == 0) {
        counts[cell[0]] = to - from;  // one use over the whole cell
      } else {
        for (size_t i = from; i < to; ++i) ++counts[static_cast<unsigned char>(R.Map[i])];
      }
      char shown = '.';
      if (counts[static_cast<unsigned char>(ByteUse::Broken)] > 0) {
        shown = static_cast<char>(ByteUse::Broken);
      } else {
        size_t best = 0;
        // Only a strictly larger count replaces the best, so a tie goes to the earlier letter:
        // half live and half free shows as live.
        for (char c : {'H', '#', '+', 'x', 'g', '.'}) {
          if (counts[static_cast<unsigned char>(c)] > best) {
            best = counts[static_cast<unsigned char>(c)];
            shown = c;
          }
        }
      }
      text += shown;
    }
    out += text + "\n";
  }
  out += "  H headers  # live  + superseded  x deleted  ! broken  g GUID table  . free\n";
  return out;
}

}  // namespace nvar::tool
