#include "nvar/nvar_record_layout.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "support/checked_math.h"
#include "support/little_endian.h"

namespace nvar {
namespace {

UINT8* ImageEnd(const NvarStore* Store) { return Store->Begin + Store->Size; }

// Highest GuidIndex used by the records from First on (0 when none).
UINTN HighestGuidIndex(const NvarStore* Store, NvarRecord** Last) {
  UINTN highest = 0;
  for (NvarRecord* r = Store->First; r != nullptr; r = NvarNextRecord(r, Store)) {
    *Last = r;
    const UINT8 flags = NvarFlags(r);
    if ((flags & (NVAR_INLINE_GUID | NVAR_DATA_ONLY)) == 0) {
      const UINT8 index = NvarBytes(r)[kNvarHeaderSize];
      if (index > highest) highest = index;
    }
  }
  return highest;
}

// Counts one broken record behind the last one as used space when its size
// field is written and leaves room for the GUID table and one more entry.
// Only a size the walk can step over counts: a record written behind a
// broken one whose size the walk refuses (below 11 bytes) would be out of
// every later walk's reach. Such damage stays in front of Free, so the tail
// is not clean and the next write reclaims.
void CountBrokenTail(NvarStore* Store) {
  const UINTN free = AddrOf(Store->Free);
  if (!RangeInside(AddrOf(Store->Begin), Store->Size, free + 4, 2)) return;
  const UINT16 word = LoadLe16(Store->Free + 4);
  if (word == 0xFFFF || word < kNvarMinSize) return;
  const UINTN reserved = kGuidSize * static_cast<UINTN>(Store->GuidCount);
  const UINTN top = AddrOf(Store->GuidTop);
  if (top < free || top - free < reserved) return;
  if (word > top - free - reserved) return;
  Store->Free += word;
  const UINTN tail = static_cast<UINTN>(Store->TailSize) + word;
  Store->TailSize = static_cast<UINT16>(tail > 0xFFFF ? 0xFFFF : tail);
}

}  // namespace

void NvarStoreOpen(NvarStore* Store) {
  if (Store == nullptr || Store->Begin == nullptr) return;
  const UINTN offset = Store->RecordsOffset <= Store->Size ? Store->RecordsOffset : Store->Size;
  Store->First = reinterpret_cast<NvarRecord*>(Store->Begin + offset);
  Store->GuidCount = 0;
  Store->TailSize = 0;
  // Images too small for one GUID entry keep GuidTop at Begin; every entry
  // access is bounded by the image anyway.
  Store->GuidTop = reinterpret_cast<EFI_GUID*>(
      Store->Size >= kGuidSize ? ImageEnd(Store) - kGuidSize : Store->Begin);
  Store->LastReturned = nullptr;
  Store->Free = ImageEnd(Store);

  NvarRecord* v = NvarFirstVariable(Store);
  if (v == Store->First) return;
  if (v != nullptr) {
    Store->First = v;
  } else if (!NvarIsValid(Store->First, Store)) {
    Store->Free = NvarBytes(Store->First);
  }
}

void NvarStoreScan(NvarStore* Store) {
  if (Store == nullptr || !NvarIsValid(Store->First, Store)) return;
  NvarRecord* last = Store->First;
  const UINTN highest = HighestGuidIndex(Store, &last);
  Store->GuidCount = static_cast<INT16>(highest + 1);
  Store->TailSize = NvarSize(last);
  Store->Free = NvarBytes(last) + NvarSize(last);
  CountBrokenTail(Store);
}

}  // namespace nvar
