#include "write/reclaimed_size.h"

#include "nvar/efi_guid.h"
#include "store/name_hash.h"
#include "store/next_variable_name.h"
#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "write/copy_index.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"

namespace nvar {
namespace {

constexpr UINTN kGuidListBytes = kGuidTableMaxEntries * kGuidSize;

// The copy being measured: its Free, its GuidTable (the GUIDs in the order
// the copy would enter them) and the index of the source records copied.
struct Measure {
  NvarStore* Source;
  CHAR16* Name;
  EFI_GUID Guid;
  EFI_GUID* Guids;
  UINTN GuidCount;
  UINTN Free;
  CopyIndex Copied;
  bool ThirdSliceChecked;
};

UINTN GuidIndexOf(const Measure& M, const EFI_GUID* Guid) {
  for (UINTN i = 0; i < M.GuidCount; ++i) {
    if (GuidEqual(&M.Guids[i], Guid)) return i;
  }
  return M.GuidCount;
}

// The copy takes a third slice (the data buffer of its first copied
// variable); a measurement answers as the copy would when none is free.
bool ThirdSliceFree(DriverState& Driver, Measure& M) {
  if (M.ThirdSliceChecked) return true;
  UINT8* slice = ScratchAcquire(Driver, M.Source->Size);
  if (slice == nullptr) return false;
  ScratchRelease(Driver, slice);
  M.ThirdSliceChecked = true;
  return true;
}

// Is Record the first record of its variable in the source? Otherwise an
// earlier record was copied and the copy passes this one over.
bool FirstOfItsName(Measure& M, NvarRecord* Record, UINT32 Hash) {
  if (!M.Copied.Overflowed) {
    return CopyIndexFind(&M.Copied, M.Name, &M.Guid, Hash) == nullptr;
  }
  return NvarFindInStore(M.Name, &M.Guid, M.Source, nullptr) == Record;
}

// Accounts for the full record the copy appends for Record.
EFI_STATUS MeasureOne(DriverState& Driver, Measure& M, NvarRecord* Record, UINTN Characters) {
  const UINT32 hash = NameHash(M.Name, &M.Guid);
  if (!FirstOfItsName(M, Record, hash)) return EFI_SUCCESS;
  if (!ThirdSliceFree(Driver, M)) return EFI_OUT_OF_RESOURCES;
  UINTN nameSize = 0;
  NvarMeasureName(Record, nullptr, &nameSize);
  UINT32 attributes = 0;
  NvarAttributes(Record, M.Source, &attributes);
  UINTN dataSize = 0;
  if (NvarDataOf(Record, nameSize, M.Source, &dataSize) == nullptr) return EFI_ABORTED;
  AppendRoom room{};
  room.GuidIndex = GuidIndexOf(M, &M.Guid);
  room.GuidCount = M.GuidCount;
  room.ReserveCount = M.GuidCount;
  room.Free = M.Free;
  room.End = M.Source->Size;
  FullLayout layout{};
  const EFI_STATUS status = PlanFullRecord(Characters, NameFitsAscii(M.Name, Characters),
                                           attributes, dataSize, Record, 0, room, &layout);
  if (EFI_ERROR(status)) return status;
  if (!layout.inlineGuid && layout.newGuid) M.Guids[M.GuidCount++] = M.Guid;
  M.Free += layout.size;
  CopyIndexAdd(&M.Copied, Record, hash);
  return EFI_SUCCESS;
}

EFI_STATUS MeasureVariables(DriverState& Driver, Measure& M) {
  NvarStore* source = M.Source;
  for (NvarRecord* r = NvarFirstVariable(source); r != nullptr;
       r = NvarNextVariable(source->LastReturned, source)) {
    UINTN size = source->Size;
    EFI_STATUS status = CopyVariableName(r, M.Name, &size, &M.Guid, source, false);
    if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
    if (EFI_ERROR(status)) return status;
    status = MeasureOne(Driver, M, source->LastReturned, size / sizeof(CHAR16) - 1);
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND && status != EFI_ALREADY_STARTED) {
      return status;
    }
  }
  source->LastReturned = nullptr;  // as the copy's enumeration leaves it
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS MeasureReclaimedCopy(DriverState& Driver, NvarStore* Store, ReclaimedSize* Out) {
  if (Store == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  if (Store->RecordsOffset > Store->Size) return EFI_INVALID_PARAMETER;
  // The copy's image slice holds the GUID list and the index here; its
  // name slice the names, as in the copy.
  UINT8* table = ScratchAcquire(Driver, Store->Size);
  if (table == nullptr) return EFI_OUT_OF_RESOURCES;
  CHAR16* name = reinterpret_cast<CHAR16*>(ScratchAcquire(Driver, Store->Size));
  if (name == nullptr) {
    ScratchRelease(Driver, table);
    return EFI_OUT_OF_RESOURCES;
  }
  name[0] = 0;
  const UINTN slice = ScratchSliceSize(Driver);
  Measure m{Store, name, {}, reinterpret_cast<EFI_GUID*>(table), 0, Store->RecordsOffset, {}, false};
  const UINTN listBytes = slice < kGuidListBytes ? slice : kGuidListBytes;
  CopyIndexOpen(&m.Copied, Store, CopyIndexRecordBound(Store), table + listBytes,
                slice - listBytes);
  const EFI_STATUS status = MeasureVariables(Driver, m);
  ScratchRelease(Driver, name);
  ScratchRelease(Driver, table);
  if (EFI_ERROR(status)) return status;
  Out->Free = m.Free;
  Out->GuidCount = m.GuidCount;
  return EFI_SUCCESS;
}

}  // namespace nvar
