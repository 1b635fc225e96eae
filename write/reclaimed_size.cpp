#include "write/reclaimed_size.h"

#include "nvar/efi_guid.h"
#include "store/cache_node_finder.h"
#include "store/name_cache.h"
#include "store/name_hash.h"
#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "support/memory.h"
#include "write/copy_guid_list.h"
#include "write/copy_index.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"
#include "write/store_copy.h"
#include "write/verbatim_copy.h"

namespace nvar {
namespace {

constexpr UINTN kGuidListBytes = kGuidTableMaxEntries * kGuidSize;

// The copy being measured: its Free, its GuidTable (the GUIDs in the order
// the copy would enter them) and the index of the source records copied.
struct Measure {
  NvarStore* Source;
  CHAR16* Name;
  const UINT8* Guid;  // the GUID of the record being measured, in the source
  CopyGuidList Guids;
  UINTN Free;
  // The index of the records measured, opened at the first record the name
  // cache cannot prove first of its variable; until then every record
  // measured was proved so.
  CopyIndex Copied;
  bool CopiedOpen;
  UINT8* IndexSlice;
  UINTN IndexSliceSize;
  CacheFirstProof Proof;
  bool Plain;  // the general record plan for every record (tests)
  bool ThirdSliceChecked;
  // Every readable record is taken for the first of its variable, which
  // holds while each one has its own node of the name cache (Nodes, with
  // its map on the name slice, which only the search uses).
  bool AssumeDistinct;
  CacheNodeFinder Nodes;
  CacheNodeIndex Node;  // the node of the record being measured, when known
};

// Opens the index over the records measured before Record: every variable
// of the source whose name and GUID can be read, as each one was proved
// first of its variable.
void OpenCopied(Measure& M, const NvarRecord* Record) {
  if (M.CopiedOpen) return;
  M.CopiedOpen = true;
  CopyIndexOpen(&M.Copied, M.Source, CopyIndexRecordBound(M.Source), M.IndexSlice,
                M.IndexSliceSize);
  CopyIndexAddStore(&M.Copied, Record);
}

// The copy takes a third slice (the index of the variables it has placed,
// at its first copied variable); a measurement answers as the copy would
// when none is free.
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
bool FirstOfItsName(Measure& M, NvarRecord* Record, UINTN Characters, UINT32 Hash) {
  if (!M.CopiedOpen && CacheProvesFirst(M.Proof, Record, Hash) != 0) return true;
  OpenCopied(M, Record);
  if (!M.Copied.Overflowed) {
    return CopyIndexFindRecord(&M.Copied, Record, M.Source, Hash) == nullptr;
  }
  for (UINTN i = 0; i <= Characters; ++i) M.Name[i] = NvarNameUnit(Record, i);
  EFI_GUID guid;
  CopyMem(&guid, M.Guid, sizeof(guid));
  return NvarFindInStore(M.Name, &guid, M.Source, nullptr) == Record;
}

// The room of the copy being measured, for a record whose GUID is at
// GuidIndex of the copy's table (its count when the table lacks it).
AppendRoom RoomOf(const Measure& M, UINTN GuidIndex) {
  AppendRoom room{};
  room.GuidIndex = GuidIndex;
  room.GuidCount = M.Guids.Count;
  room.ReserveCount = M.Guids.Count;
  room.Free = M.Free;
  room.End = M.Source->Size;
  return room;
}

// Accounts for a record the copy writes as the record itself (with its
// GUID kept in the copy's table, which has room for it): its own size,
// and its GUID's entry when the copy meets the GUID first. False leaves the
// record to the general plan, which decides.
bool MeasureVerbatim(Measure& M, const NvarRecord* Record, UINTN Characters) {
  const UINTN size =
      M.Plain ? 0 : VerbatimSize(Record, Characters, NvarNameFitsAscii(Record, Characters));
  if (size == 0) return false;
  const UINTN count = M.Guids.Count;
  const UINTN index = CopyGuidIndex(&M.Guids, Record, M.Guid);
  const bool newGuid = index >= count;
  if (newGuid && count > 255) return false;  // the copy's GUID goes inline
  if (!FitsBelowGuidTable(RoomOf(M, index), size + (newGuid ? kGuidSize : 0))) return false;
  if (newGuid) CopyGuidAppend(&M.Guids, Record, M.Guid);
  M.Free += size;
  return true;
}

// Accounts for the full record the copy appends for Record, whose name
// (Characters units, NameSize bytes stored) and GUID are readable.
EFI_STATUS MeasureOne(DriverState& Driver, Measure& M, NvarRecord* Record, UINTN Characters,
                      UINTN NameSize) {
  UINT32 hash = 0;
  if (!M.AssumeDistinct) {
    RecordNameHash(Record, M.Source, Characters, &hash);
    if (!FirstOfItsName(M, Record, Characters, hash)) return EFI_SUCCESS;
  }
  if (!ThirdSliceFree(Driver, M)) return EFI_OUT_OF_RESOURCES;
  if (MeasureVerbatim(M, Record, Characters)) {
    if (M.CopiedOpen) CopyIndexAdd(&M.Copied, Record, hash);
    return EFI_SUCCESS;
  }
  UINT32 attributes = 0;
  NvarAttributes(Record, M.Source, &attributes);
  UINTN dataSize = 0;
  // The name cache's newest record as last seen spares walking the chain
  // from its start.
  NvarRecord* newest = CacheNewest(M.Proof, M.Node, Record, M.Source);
  if (newest == nullptr || NvarNewestData(newest, NameSize, &dataSize) == nullptr) {
    return EFI_ABORTED;
  }
  FullLayout layout{};
  const EFI_STATUS status =
      PlanFullRecord(Characters, NvarNameFitsAscii(Record, Characters), attributes, dataSize, Record, 0,
                     RoomOf(M, CopyGuidIndex(&M.Guids, Record, M.Guid)), &layout);
  if (EFI_ERROR(status)) return status;
  if (!layout.inlineGuid && layout.newGuid) CopyGuidAppend(&M.Guids, Record, M.Guid);
  M.Free += layout.size;
  if (M.CopiedOpen) CopyIndexAdd(&M.Copied, Record, hash);
  return EFI_SUCCESS;
}

// The step a measurement that takes every record for the first of its
// variable (AssumeDistinct, the third slice checked) takes for nearly every
// record, fused over a run of records with the same outcome: from Record
// on, each variable whose name ends inside it and fits the copy's name
// buffer, whose GUID's source entry the copy's list has placed, which has
// its own node of the name cache and whose copy is the record itself with
// room for it below the table (MeasureVerbatim, no GuidTable entry added)
// adds its size to Free. Answers the first record it does not account for,
// which the general step then takes (null at the store's end); Listed gets
// the last one accounted for. A record without a node leaves the node
// finder as it stood, so the general step finds what it would have found.
NvarRecord* MeasureRun(Measure& M, NvarRecord* Record, NvarRecord** Listed) {
  const NvarStore* const source = M.Source;
  AppendRoom room = RoomOf(M, 0);
  UINTN free = M.Free;
  NvarRecord* r = Record;
  // Every record the run meets after Record is one the walk returned.
  for (; r != nullptr; r = NvarNextVariableOfValid(r, source)) {
    UINTN characters = 0;
    if (!NvarMeasureName(r, &characters, nullptr)) break;
    if (!CopyNameFits(characters, source)) break;
    if (CopyGuidPosition(&M.Guids, r) == kUnplaced) break;
    const UINTN size = VerbatimSize(r, characters, NvarNameFitsAscii(r, characters));
    room.Free = free;
    if (size == 0 || !FitsBelowGuidTable(room, size)) break;
    if (CacheFindNode(&M.Nodes, r) == 0) break;
    free += size;
    *Listed = r;
  }
  M.Free = free;
  return r;
}

// The source's variables in the order its enumeration lists them, as the
// copy does: a record whose name does not end inside it or whose GUID
// cannot be read is passed over (CopyVariableName), and the enumeration
// position (LastReturned) ends where the copy's would.
EFI_STATUS MeasureVariables(DriverState& Driver, Measure& M) {
  NvarStore* source = M.Source;
  bool passedOver = false;
  // The position the copy's enumeration leaves: the last name it listed.
  NvarRecord* listed = source->LastReturned;
  for (NvarRecord* r = NvarFirstVariable(source); r != nullptr; r = NvarNextVariable(r, source)) {
    if (M.AssumeDistinct && M.ThirdSliceChecked) {
      NvarRecord* const next = MeasureRun(M, r, &listed);
      if (next != r) passedOver = false;
      if (next == nullptr) break;
      r = next;
    }
    UINTN characters = 0;
    UINTN nameSize = 0;
    const UINT8* guid = nullptr;
    // A GuidTable entry the copy's list has placed was readable before.
    passedOver = !NvarMeasureName(r, &characters, &nameSize) ||
                 ((guid = CopyGuidPlaced(&M.Guids, r)) == nullptr &&
                  (guid = NvarRecordGuid(r, source)) == nullptr);
    if (passedOver) continue;
    if (!CopyNameFits(characters, source)) {
      source->LastReturned = listed;
      return EFI_BUFFER_TOO_SMALL;
    }
    // Without its own node the record may repeat a name: measured again
    // with the search.
    M.Node = M.AssumeDistinct ? CacheFindNode(&M.Nodes, r) : 0;
    if (M.AssumeDistinct && M.Node == 0) return EFI_NOT_READY;
    M.Guid = guid;
    listed = r;
    const EFI_STATUS status = MeasureOne(Driver, M, r, characters, nameSize);
    if (EFI_ERROR(status)) {
      source->LastReturned = listed;
      return status;
    }
  }
  // The copy's enumeration clears the position when it runs out of
  // records, not when it runs out of readable names.
  source->LastReturned = passedOver ? listed : nullptr;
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
  Measure m{};
  m.Source = Store;
  m.Name = name;
  m.Free = Store->RecordsOffset;
  m.Plain = Driver.PlainReclaim;
  CopyGuidListOpen(&m.Guids, reinterpret_cast<EFI_GUID*>(table));
  const UINTN listBytes = slice < kGuidListBytes ? slice : kGuidListBytes;
  m.IndexSlice = table + listBytes;
  m.IndexSliceSize = slice - listBytes;
  CacheFirstProofOpen(Driver, Store, &m.Proof);
  // A store whose records the cache vouches are all different variables
  // is measured without looking for earlier records of each name; a record
  // it cannot vouch for has the store measured again with the search.
  NvarRecord* const position = Store->LastReturned;
  const CopyGuidList emptyList = m.Guids;
  CacheNodeFinderOpen(&m.Nodes, m.Proof, reinterpret_cast<CacheNodeIndex*>(name),
                      slice / sizeof(CacheNodeIndex));
  m.AssumeDistinct = !m.Plain && CacheDistinctNodes(Driver, m.Proof);
  EFI_STATUS status = MeasureVariables(Driver, m);
  if (m.AssumeDistinct && EFI_ERROR(status)) {
    m.AssumeDistinct = false;
    m.Guids = emptyList;
    m.Free = Store->RecordsOffset;
    Store->LastReturned = position;
    status = MeasureVariables(Driver, m);
  }
  ScratchRelease(Driver, name);
  ScratchRelease(Driver, table);
  if (EFI_ERROR(status)) return status;
  Out->Free = m.Free;
  Out->GuidCount = m.Guids.Count;
  return EFI_SUCCESS;
}

}  // namespace nvar
