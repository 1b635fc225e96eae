#include "nvar/nvar_record_layout.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "support/checked_math.h"

namespace nvar {
namespace {

NvarRecord* At(UINTN address) { return reinterpret_cast<NvarRecord*>(address); }

// Step over a record that is not valid when its size field is plausible and
// the whole length lies below Free; 0 when the walk cannot resynchronise.
UINTN SkipDamaged(UINTN pos, const NvarStore* Store) {
  if (!NvarHeaderInImage(At(pos), Store)) return 0;
  const UINTN size = NvarSize(At(pos));
  if (size < kNvarMinSize || size > kNvarMaxSize) return 0;
  const UINTN free = AddrOf(Store->Free);
  if (pos > free || size > free - pos) return 0;
  return pos + size;
}

}  // namespace

NvarRecord* NvarNextRecord(NvarRecord* Record, const NvarStore* Store) {
  if (Record == nullptr || Store == nullptr) return nullptr;
  const UINTN free = AddrOf(Store->Free);
  UINTN pos = AddrOf(Record);
  if (pos >= free) return nullptr;
  pos = NvarIsValid(Record, Store) ? pos + NvarSize(Record) : SkipDamaged(pos, Store);
  while (pos != 0) {
    if (pos >= free) return nullptr;
    if (NvarIsValid(At(pos), Store)) return At(pos);
    pos = SkipDamaged(pos, Store);
  }
  return nullptr;
}

NvarRecord* NvarNextVariableOfValid(NvarRecord* Record, const NvarStore* Store) {
  // A valid record lies below Free with its whole Size: the next one
  // starts right behind it, as NvarNextRecord finds it.
  UINTN pos = AddrOf(Record) + NvarSize(Record);
  const UINTN free = AddrOf(Store->Free);
  while (pos != 0 && pos < free) {
    NvarRecord* r = At(pos);
    if (!NvarIsValid(r, Store)) {
      pos = SkipDamaged(pos, Store);
      continue;
    }
    const UINT8 flags = NvarFlags(r);
    if ((flags & NVAR_LIVE) && !(flags & NVAR_DATA_ONLY)) return r;
    pos += NvarSize(r);
  }
  return nullptr;
}

NvarRecord* NvarNextVariable(NvarRecord* Record, const NvarStore* Store) {
  for (NvarRecord* r = NvarNextRecord(Record, Store); r != nullptr; r = NvarNextRecord(r, Store)) {
    const UINT8 flags = NvarFlags(r);
    if ((flags & NVAR_LIVE) && !(flags & NVAR_DATA_ONLY)) return r;
  }
  return nullptr;
}

NvarRecord* NvarFirstVariable(const NvarStore* Store) {
  if (Store == nullptr || !NvarIsValid(Store->First, Store)) return nullptr;
  const UINT8 flags = NvarFlags(Store->First);
  if ((flags & NVAR_LIVE) && !(flags & NVAR_DATA_ONLY)) return Store->First;
  return NvarNextVariable(Store->First, Store);
}

NvarRecord* NvarNewest(NvarRecord* Record, const NvarStore* Store) {
  NvarRecord* result = nullptr;
  // Next is at least Size (>= 11) on a valid record, so the chain moves
  // strictly forward; a link beyond Free (cut short while it was being
  // programmed) ends the chain at the record that carries it.
  while (NvarIsValid(Record, Store)) {
    const UINT32 next = NvarNext(Record);
    if (next == NVAR_NEXT_NONE || next > AddrOf(Store->Free) - AddrOf(Record)) return Record;
    result = Record;
    Record = At(AddrOf(Record) + next);
  }
  return result;
}

NvarRecord* NvarNewestOfValid(NvarRecord* Record, const NvarStore* Store) {
  const UINT32 next = NvarNext(Record);
  if (next == NVAR_NEXT_NONE || next > AddrOf(Store->Free) - AddrOf(Record)) return Record;
  NvarRecord* newer = NvarNewest(At(AddrOf(Record) + next), Store);
  return newer != nullptr ? newer : Record;
}

}  // namespace nvar
