/*
 * Maps variable names to record offsets of one store by linear probing over 32-bit slots.
 * CopyIndexOpen must come first, since it sizes and clears the table. Both finds walk from the
 * hash's home slot to the first empty one and compare names only where the tag bits agree. Once
 * Overflowed is set, adds do nothing and finds return null.
 */
#include "write/copy_index.h"

#include "nvar/nvar_record_layout.h"
#include "store/name_hash.h"
#include "store/store_ops.h"
#include "support/checked_math.h"
#include "support/memory.h"

namespace nvar {
namespace {

constexpr UINT32 kOffsetMask = 0x00FFFFFF;

UINT32 TagOf(UINT32 Hash) { return Hash & ~kOffsetMask; }

const NvarRecord* RecordIn(const CopyIndex* Index, UINT32 Slot) {
  // Takes back the 1 added on insertion, which keeps a record at offset 0 distinct from an empty
  // slot.
  return reinterpret_cast<const NvarRecord*>(Index->Store->Begin + ((Slot & kOffsetMask) - 1));
}

}  // namespace

UINTN CopyIndexRecordBound(const NvarStore* Store) {
  if (Store == nullptr || Store->Free == nullptr || Store->First == nullptr) return 0;
  const UINTN first = AddrOf(Store->First);
  const UINTN free = AddrOf(Store->Free);
  // The extra one covers the remainder that the division drops.
  return free > first ? (free - first) / kNvarMinSize + 1 : 0;
}

void CopyIndexOpen(CopyIndex* Index, const NvarStore* Store, UINTN Records, UINT8* Slice,
                   UINTN SliceSize) {
  // At most half full, so that probes stay short.
  UINTN slots = 16;
  while (slots < 2 * Records && slots * 2 * sizeof(UINT32) <= SliceSize) slots *= 2;
  // For 100 records a 1024-byte slice gives 256 slots. A 512-byte slice stops the doubling at 128,
  // and the 65th add then overflows.
  Index->Slots = reinterpret_cast<UINT32*>(Slice);
  Index->Mask = slots - 1;
  Index->Count = 0;
  Index->Store = Store;
  Index->Overflowed = Slice == nullptr || slots * sizeof(UINT32) > SliceSize || Store == nullptr ||
                      Store->Size >= kOffsetMask;
  if (!Index->Overflowed) ZeroMem(Index->Slots, slots * sizeof(UINT32));
}

void CopyIndexAdd(CopyIndex* Index, const NvarRecord* Record, UINT32 Hash) {
  if (Index->Overflowed) return;
  const UINTN offset = AddrOf(Record) - AddrOf(Index->Store->Begin);
  // Keeping at least half the slots empty guarantees that each probe loop reaches a zero slot and
  // ends.
  if (offset >= kOffsetMask || 2 * (Index->Count + 1) > Index->Mask + 1) {
    Index->Overflowed = true;
    return;
  }
  UINTN slot = Hash & Index->Mask;
  while (Index->Slots[slot] != 0) slot = (slot + 1) & Index->Mask;
  // The offset is below kOffsetMask here, so adding 1 cannot carry into the tag bits.
  Index->Slots[slot] = TagOf(Hash) | static_cast<UINT32>(offset + 1);
  Index->Count++;
}

void CopyIndexAddStore(CopyIndex* Index, const NvarRecord* Stop) {
  const NvarStore* store = Index->Store;
  for (NvarRecord* r = NvarFirstVariable(store); r != nullptr && r != Stop && !Index->Overflowed;
       r = NvarNextVariable(r, store)) {
    UINT32 hash = 0;
    // A record whose name or GUID cannot be read matches no name.
    if (RecordNameHash(r, store, &hash)) CopyIndexAdd(Index, r, hash);
  }
}

const NvarRecord* CopyIndexFind(const CopyIndex* Index, const CHAR16* Name,
                                const EFI_GUID* VendorGuid, UINT32 Hash) {
  if (Index->Overflowed) return nullptr;
  for (UINTN slot = Hash & Index->Mask; Index->Slots[slot] != 0; slot = (slot + 1) & Index->Mask) {
    if (TagOf(Index->Slots[slot]) != TagOf(Hash)) continue;
    const NvarRecord* record = RecordIn(Index, Index->Slots[slot]);
    if (NvarMatchName(record, Name, VendorGuid, Index->Store, nullptr)) return record;
  }
  return nullptr;
}

const NvarRecord* CopyIndexFindRecord(const CopyIndex* Index, const NvarRecord* Record,
                                      const NvarStore* RecordStore, UINT32 Hash) {
  if (Index->Overflowed) return nullptr;
  for (UINTN slot = Hash & Index->Mask; Index->Slots[slot] != 0; slot = (slot + 1) & Index->Mask) {
    if (TagOf(Index->Slots[slot]) != TagOf(Hash)) continue;
    const NvarRecord* indexed = RecordIn(Index, Index->Slots[slot]);
    if (NvarSameQueryName(indexed, Index->Store, Record, RecordStore)) return indexed;
  }
  return nullptr;
}

}  // namespace nvar
