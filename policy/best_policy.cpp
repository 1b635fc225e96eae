// FindBestPolicy: the registered entry that fits a variable best. Lower
// priority is better: 0 is an exact match, each '#' that matches a
// hexadecimal digit adds 1 (up to 255), and an entry without a name fits
// every name of its vendor with 255. Earlier entries win ties; an exact
// match ends the search.
#include "policy/policy_engine.h"
#include "support/little_endian.h"

namespace nvar {
namespace {

bool IsHexDigit(UINT16 c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Compares the entry's name (terminated inside the entry, checked at
// registration) with Name. Reading stops at the first difference, so no
// character past either terminator is read.
bool EntryFits(const UINT8* Entry, const UINT8* Name, UINT32* Priority) {
  const UINTN size = LoadLe16(Entry + POLICY_SIZE_AT);
  const UINTN nameOffset = LoadLe16(Entry + POLICY_NAME_OFFSET_AT);
  if (nameOffset >= size) {
    *Priority = POLICY_PRIORITY_ANY_NAME;
    return true;
  }
  UINT32 priority = 0;
  for (UINTN i = 0;; i += 2) {
    const UINT16 want = LoadLe16(Entry + nameOffset + i);
    const UINT16 have = LoadLe16(Name + i);
    if (want == 0) {
      if (have != 0) return false;
      *Priority = priority;
      return true;
    }
    if (want == u'#') {
      if (!IsHexDigit(have)) return false;
      if (priority < POLICY_PRIORITY_ANY_NAME) ++priority;
    } else if (want != have) {
      return false;
    }
  }
}

}  // namespace

const UINT8* FindBestPolicy(const PolicyTable& Table, const void* Name, const EFI_GUID* VendorGuid,
                            UINT32* Priority) {
  const UINT8* best = nullptr;
  UINT32 bestPriority = 0;
  const UINT8* name = static_cast<const UINT8*>(Name);
  // The first four GUID bytes rule out most foreign vendors without a full
  // comparison.
  const UINT32 vendorHead = LoadLe32(reinterpret_cast<const UINT8*>(VendorGuid));
  UINT32 offset = 0;
  for (UINT32 i = 0; i < Table.Count && offset < Table.Used; ++i) {
    const UINT8* entry = Table.Entries + offset;
    const UINT16 size = LoadLe16(entry + POLICY_SIZE_AT);
    if (size < sizeof(PolicyEntry)) break;  // never stored; guards the walk
    offset += size;
    if (LoadLe32(entry + POLICY_VENDOR_GUID_AT) != vendorHead ||
        !GuidEqual(entry + POLICY_VENDOR_GUID_AT, VendorGuid)) {
      continue;
    }
    UINT32 priority = 0;
    if (!EntryFits(entry, name, &priority)) continue;
    if (best == nullptr || priority < bestPriority) {
      best = entry;
      bestPriority = priority;
      if (priority == 0) break;
    }
  }
  if (Priority != nullptr) *Priority = bestPriority;
  return best;
}

}  // namespace nvar
