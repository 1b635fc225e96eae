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

// The first valid record at pos or behind it, the walk stepping over
// damaged records; null at Free or when it cannot resynchronise.
NvarRecord* ValidFrom(UINTN pos, const NvarStore* Store) {
  const UINTN free = AddrOf(Store->Free);
  while (pos != 0) {
    if (pos >= free) return nullptr;
    if (NvarIsValid(At(pos), Store)) return At(pos);
    pos = SkipDamaged(pos, Store);
  }
  return nullptr;
}

bool IsVariable(const NvarRecord* Record) {
  const UINT8 flags = NvarFlags(Record);
  return (flags & NVAR_LIVE) && !(flags & NVAR_DATA_ONLY);
}

}  // namespace

NvarRecord* NvarNextRecord(NvarRecord* Record, const NvarStore* Store) {
  if (Record == nullptr || Store == nullptr) return nullptr;
  UINTN pos = AddrOf(Record);
  if (pos >= AddrOf(Store->Free)) return nullptr;
  pos = NvarIsValid(Record, Store) ? pos + NvarSize(Record) : SkipDamaged(pos, Store);
  return ValidFrom(pos, Store);
}

NvarRecord* NvarNextVariableOfValid(NvarRecord* Record, const NvarStore* Store) {
  // A valid record lies below Free with its whole Size: the next one
  // starts right behind it, as NvarNextRecord finds it.
  for (NvarRecord* r = ValidFrom(AddrOf(Record) + NvarSize(Record), Store); r != nullptr;
       r = ValidFrom(AddrOf(r) + NvarSize(r), Store)) {
    if (IsVariable(r)) return r;
  }
  return nullptr;
}

NvarRecord* NvarNextVariable(NvarRecord* Record, const NvarStore* Store) {
  for (NvarRecord* r = NvarNextRecord(Record, Store); r != nullptr; r = NvarNextRecord(r, Store)) {
    if (IsVariable(r)) return r;
  }
  return nullptr;
}

NvarRecord* NvarFirstVariable(const NvarStore* Store) {
  if (Store == nullptr || !NvarIsValid(Store->First, Store)) return nullptr;
  if (IsVariable(Store->First)) return Store->First;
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
