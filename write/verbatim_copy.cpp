#include "write/verbatim_copy.h"

#include "nvar/nvar_record_layout.h"
#include "store/guid_table.h"
#include "store/nvar_record.h"
#include "store/record_name.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"
#include "write/store_changes.h"

namespace nvar {
namespace {

bool Overlaps(const NvarRecord* Record, UINTN Size, const NvarStore* Store) {
  const UINTN begin = AddrOf(Store->Begin);
  return AddrOf(Record) < begin + Store->Size && AddrOf(Record) + Size > begin;
}

// The destination index of the record's GUID (GuidTableFind), through Map.
UINTN DestinationIndex(const NvarRecord* Record, const UINT8* Guid, const NvarStore* Destination,
                       GuidIndexMap* Map) {
  const UINT8 source = NvarBytes(Record)[kNvarHeaderSize];
  const UINT8 bit = static_cast<UINT8>(1u << (source & 7));
  if (Map->Known[source >> 3] & bit) return Map->Index[source];
  const UINTN index = GuidTableFind(Destination, reinterpret_cast<const EFI_GUID*>(Guid));
  const UINTN count = static_cast<UINTN>(Destination->GuidCount);
  if (index < count) {
    Map->Index[source] = static_cast<UINT8>(index);
    Map->Known[source >> 3] = static_cast<UINT8>(Map->Known[source >> 3] | bit);
  }
  return index;
}

// The writes of a move into a fresh image in memory, made directly as the
// memory backend makes them (where nothing can fail and no order can be
// observed): the GuidTable entry when the GUID is new, then the record
// with its destination index.
EFI_STATUS PlaceInFreshImage(const NvarRecord* Record, UINTN Size, UINTN Index, UINT8* Entry,
                             const UINT8* Guid, NvarStore* Destination) {
  if (Entry != nullptr) {
    CopyMem(Entry, Guid, kGuidSize);
    Destination->GuidCount = static_cast<INT16>(Destination->GuidCount + 1);
  }
  UINT8* const at = Destination->Free;
  CopyMem(at, Record, Size);
  at[kNvarHeaderSize] = static_cast<UINT8>(Index);
  NoteStoreChange(Destination->Backend, at, Size);
  if (Entry != nullptr) NoteImageRange(Destination->Backend, Entry, kGuidSize);
  Destination->TailSize = static_cast<UINT16>(Size);
  Destination->Free += Size;
  return EFI_SUCCESS;
}

}  // namespace

void GuidIndexMapClear(GuidIndexMap* Map) { ZeroMem(Map->Known, sizeof(Map->Known)); }

EFI_STATUS MoveVerbatim(const NvarRecord* Record, UINTN Characters, const NvarStore* Source,
                        NvarStore* Destination, GuidIndexMap* Map, bool ErasedAhead) {
  if (Destination->Backend == nullptr || Destination->GuidCount < 0) return EFI_UNSUPPORTED;
  const UINTN size = VerbatimSize(Record, Characters, NvarNameFitsAscii(Record, Characters));
  if (size == 0) return EFI_UNSUPPORTED;
  const UINT8* guid = NvarRecordGuid(Record, Source);
  if (guid == nullptr || Overlaps(Record, size, Destination)) return EFI_UNSUPPORTED;
  const UINTN count = static_cast<UINTN>(Destination->GuidCount);
  const UINTN index = DestinationIndex(Record, guid, Destination, Map);
  const bool newGuid = index >= count;
  // A new GUID beyond what an index byte holds makes the copy inline.
  if (newGuid && count > 255) return EFI_UNSUPPORTED;
  if (!FitsBelowGuidTable(AppendRoomOf(Destination), size + (newGuid ? kGuidSize : 0))) {
    return EFI_UNSUPPORTED;
  }
  UINT8* entry = newGuid ? GuidTableEntry(Destination, count) : nullptr;
  if (newGuid && entry == nullptr) return EFI_UNSUPPORTED;
  if (!ErasedAhead) EraseAhead(Destination, size);
  if (!ErasedAhead && (!IsErasedMem(Destination->Free, size) ||
                       (entry != nullptr && !IsErasedMem(entry, kGuidSize)))) {
    return EFI_UNSUPPORTED;
  }
  if (ErasedAhead) return PlaceInFreshImage(Record, size, index, entry, guid, Destination);

  // The order of AppendFullRecord: the GuidTable entry, the record with an
  // erased signature, then the signature.
  UINT8* const at = Destination->Free;
  NvarRecord* const placed = reinterpret_cast<NvarRecord*>(at);
  StoreBackend* backend = Destination->Backend;
  if (!backend->BeginUpdate(backend, Destination->Begin, Destination->Size)) {
    return FinishAppend(Destination, false, at, size, placed);
  }
  if (newGuid) {
    const bool ok = backend->Write(backend, entry, kGuidSize, guid);
    Destination->GuidCount = static_cast<INT16>(Destination->GuidCount + 1);
    if (!ok) return FinishAppend(Destination, false, at, size, placed);
  }
  CopyMem(at, Record, size);
  SetMem(at, 4, 0xFF);
  at[kNvarHeaderSize] = static_cast<UINT8>(index);
  bool written = backend->Write(backend, at, size, at);
  if (written) written = backend->Write(backend, at, 4, NvarBytes(Record));
  return FinishAppend(Destination, written, at + size, size, placed);
}

}  // namespace nvar
