#include "write/store_copy.h"

#include "store/cache_node_finder.h"
#include "store/name_cache.h"
#include "store/name_hash.h"
#include "store/next_variable_name.h"
#include "store/nvar_record.h"
#include "store/read_variable.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "write/copy_index.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"
#include "write/store_changes.h"
#include "write/verbatim_copy.h"

namespace nvar {

namespace {

// Appends the variable whose first record in Source is First to
// Destination, with the attributes, data and authentication of Source.
EFI_STATUS CopyChain(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                     NvarRecord* First, UINTN NameSize, NvarStore* Source, NvarStore* Destination) {
  UINT8* buffer = ScratchAcquire(Driver, Source->Size);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 attributes = 0;
  UINTN size = Source->Size;
  EFI_STATUS status = ReadRecord(First, NameSize, &attributes, &size, buffer, Source);
  if (!EFI_ERROR(status)) {
    AuthInfo info{};
    NvarReadAuthInfo(First, Source, &info);
    const bool authenticated = (NvarFlags(First) & NVAR_AUTHENTICATED) != 0;
    status = AppendFullRecord(Name, VendorGuid, attributes, size, buffer, Destination, First,
                              authenticated ? &info : nullptr, nullptr, 0);
  }
  ScratchRelease(Driver, buffer);
  return status;
}

bool Overlaps(const UINT8* Data, UINTN Size, const NvarStore* Store) {
  const UINTN begin = AddrOf(Store->Begin);
  const UINTN end = begin + Store->Size;
  return AddrOf(Data) < end && AddrOf(Data) + Size > begin;
}

// CopyChain without the bounce buffer: the data goes from the source
// image straight into the new record (the two images are apart; when they
// are not, the bounce buffer is taken after all). Newest is the newest
// record of First's chain.
EFI_STATUS CopyChainInPlace(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                            NvarRecord* First, NvarRecord* Newest, UINTN NameSize,
                            NvarStore* Source, NvarStore* Destination) {
  if (!NvarIsValid(First, Source)) return EFI_NOT_FOUND;
  UINT32 attributes = 0;
  NvarAttributes(First, Source, &attributes);
  UINTN size = 0;
  const UINT8* data = Newest != nullptr ? NvarNewestData(Newest, NameSize, &size) : nullptr;
  if (data == nullptr) return EFI_ABORTED;
  if (Overlaps(data, size, Destination)) {
    return CopyChain(Driver, Name, VendorGuid, First, NameSize, Source, Destination);
  }
  AuthInfo info{};
  NvarReadAuthInfo(First, Source, &info);
  const bool authenticated = (NvarFlags(First) & NVAR_AUTHENTICATED) != 0;
  return AppendFullRecord(Name, VendorGuid, attributes, size, data, Destination, First,
                          authenticated ? &info : nullptr, nullptr, 0);
}

bool PresentIn(const CHAR16* Name, const EFI_GUID* VendorGuid, const NvarStore* Store) {
  UINTN probe = 0;
  const EFI_STATUS present =
      GetVariableFromStore(Name, VendorGuid, nullptr, &probe, nullptr, Store, nullptr);
  // A variable with empty data answers EFI_SUCCESS to the size probe; it is
  // present just the same and must not be copied twice.
  return present == EFI_BUFFER_TOO_SMALL || present == EFI_SUCCESS;
}

// A copy in progress: the name buffer, and the index of the destination's
// variables (those it held before and those copied since) on a slice
// taken at the first variable that is copied.
struct CopyRun {
  NvarStore* Source;
  NvarStore* Destination;
  CHAR16* Name;
  EFI_GUID Guid;
  UINTN Characters;  // of Name
  // Name and Guid hold the listed variable's name and GUID only once
  // NameCopied is set: a copy that needs them for no filter and no search
  // lists the variables without copying their names (ListedGuid holds
  // the GUID's bytes in the source meanwhile).
  bool NameCopied;
  const UINT8* ListedGuid;
  UINT8* Table;
  bool IndexOpen;  // Index holds every variable of the destination
  CopyIndex Index;
  CacheFirstProof Proof;  // only while the destination was empty at the start
  // While AssumeDistinct every readable record is taken for the first of
  // its variable, with no search; the copy stands only while each readable
  // record has its own node of the name cache (Nodes, with its map on the
  // index's slice), and is made again with the searches otherwise.
  bool AssumeDistinct;
  CacheNodeFinder Nodes;
  GuidIndexMap Guids;
  bool Verbatim;     // records whose copy is predictable are moved as they are
  bool ErasedAhead;  // the destination reads as erased from Free to its GuidTable
  // Set while the copy lists without names into a fresh image that lies
  // apart from the source, with the name cache's move open: the cache,
  // whose marks MoveFreshRun takes.
  NameCache* FreshMarks;
};

// The listed variable's name and GUID in Name and Guid.
void CopyListedName(CopyRun& Run, const NvarRecord* Listed) {
  if (Run.NameCopied) return;
  NvarCopyName(Listed, Run.Characters, Run.Name);
  CopyMem(&Run.Guid, Run.ListedGuid, sizeof(Run.Guid));
  Run.NameCopied = true;
}

// Lists the variable at Record (or the next one with an intact name) as
// CopyVariableName lists it into a buffer as large as the store, without
// copying its name: EFI_NOT_FOUND when none is left, EFI_BUFFER_TOO_SMALL
// when the name would not fit.
EFI_STATUS ListVariable(CopyRun& Run, NvarRecord* Record) {
  UINTN characters = 0;
  const UINT8* guid = nullptr;
  NvarRecord* listed = ListedVariable(Record, Run.Source, false, &characters, &guid);
  if (listed == nullptr) return EFI_NOT_FOUND;
  if (!CopyNameFits(characters, Run.Source)) return EFI_BUFFER_TOO_SMALL;
  Run.Source->LastReturned = listed;
  Run.Characters = characters;
  Run.ListedGuid = guid;
  Run.NameCopied = false;
  return EFI_SUCCESS;
}

// The index's slice is taken at the first variable copied, whether or not
// the index is ever needed, so that a copy fails for want of it alike.
EFI_STATUS TakeIndexSlice(DriverState& Driver, CopyRun& Run) {
  if (Run.Table != nullptr) return EFI_SUCCESS;
  Run.Table = ScratchAcquire(Driver, Run.Source->Size);
  return Run.Table != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Opens the index over the destination as it stands: the variables it held
// before the copy and every one copied so far.
void OpenIndex(DriverState& Driver, CopyRun& Run) {
  if (Run.IndexOpen) return;
  Run.IndexOpen = true;
  // The name cache bounds the source's variables far tighter than its
  // size does (a table to clear of a few entries per variable rather than
  // per 11 bytes); were it ever short, the index would only overflow, and
  // the copy search the destination instead.
  UINTN variables = 0;
  const UINTN source = !Driver.PlainReclaim && CacheVariableBound(Driver, Run.Source, &variables)
                           ? variables + 1
                           : CopyIndexRecordBound(Run.Source);
  const UINTN records = source + CopyIndexRecordBound(Run.Destination);
  CopyIndexOpen(&Run.Index, Run.Destination, records, Run.Table, ScratchSliceSize(Driver));
  CopyIndexAddStore(&Run.Index);
}

// Is the variable just enumerated, whose first record in the source is
// Record, possibly in the destination already? Into a destination that was
// empty, a record the name cache proves first of its variable in the source
// is not (an earlier record of it would have been copied); any other name
// is looked up in the index.
// Proved gets the proof's node of the name cache, or 0.
bool MaybeCopied(DriverState& Driver, CopyRun& Run, const NvarRecord* Record, UINT32 Hash,
                 CacheNodeIndex* Proved) {
  *Proved = Run.IndexOpen ? 0 : CacheProvesFirst(Run.Proof, Record, Hash);
  if (*Proved != 0) return false;
  OpenIndex(Driver, Run);
  return CopyIndexFind(&Run.Index, Run.Name, &Run.Guid, Hash) != nullptr || Run.Index.Overflowed;
}

// Can the copy take every readable record for the first of its variable
// (as long as each has its own node of the name cache)? The node map goes
// on the index's slice, taken here for it; without a free slice the copy
// takes the searches (and takes the slice again at its first variable,
// failing alike).
bool DistinctNodes(DriverState& Driver, CopyRun& Run) {
  if (!CacheDistinctNodes(Driver, Run.Proof)) return false;
  Run.Table = ScratchAcquire(Driver, Run.Source->Size);
  if (Run.Table == nullptr) return false;
  CacheNodeFinderOpen(&Run.Nodes, Run.Proof, reinterpret_cast<CacheNodeIndex*>(Run.Table),
                      ScratchSliceSize(Driver) / sizeof(CacheNodeIndex));
  return true;
}

// The step a copy that lists without names into a fresh image takes for
// nearly every variable (ListVariable, CacheFindNode, CopyEnumerated with
// MoveVerbatim and CacheMoveMark, the note of what is left behind), fused
// over a run of variables with the same outcome: from Record on, each
// variable whose name ends inside it, which moves as the record it is with
// a GUID the copy has met before (KnownGuidVerbatimSize), and whose own
// node carries no mark yet, is moved and its node marked. The descriptor
// is kept in locals meanwhile, and records that lie back to back in the
// source and keep their GuidTable index are copied with one CopyMem.
// Answers the first record it does not move, which the general step then
// takes (null at the store's end); Listed gets the last one moved. Nothing
// the general step would not change alike is changed for that record (the
// finder starts again from where it stood; its map is made at most once).
NvarRecord* MoveFreshRun(CopyRun& Run, NvarRecord* Record, NvarRecord** Listed) {
  NvarStore* const destination = Run.Destination;
  const NvarStore* const source = Run.Source;
  if (destination->Backend == nullptr || destination->GuidCount < 0) return Record;
  // The run enters no GuidTable entry: only Free moves in the room.
  AppendRoom room = AppendRoomOf(destination);
  const UINTN begin = AddrOf(destination->Begin);
  const GuidIndexMap& map = Run.Guids;
  UINTN free = room.Free;
  UINT16 tail = destination->TailSize;
  UINTN moved = 0;
  // Source bytes not copied yet, and where they go.
  const UINT8* pending = nullptr;
  UINTN pendingSize = 0;
  UINTN pendingAt = free;
  NvarRecord* r = Record;
  // Every record the run meets after Record is one the walk returned.
  for (; r != nullptr; r = NvarNextVariableOfValid(r, source)) {
    UINTN characters = 0;
    if (!NvarMeasureName(r, &characters, nullptr)) break;
    if (!CopyNameFits(characters, source)) break;
    const UINTN size = KnownGuidVerbatimSize(r, characters, &map);
    room.Free = free;
    if (size == 0 || !FitsBelowGuidTable(room, size)) break;
    const UINTN offset = free - begin + 1;  // the node's mark
    if (offset >= kNodeMoveMark) break;
    const CacheNodeIndex last = Run.Nodes.Last;
    const CacheNodeIndex node = CacheFindNode(&Run.Nodes, r);
    if (node == 0 || !CacheMoveMarkable(Run.FreshMarks, node)) {
      Run.Nodes.Last = last;
      break;
    }
    const UINT8* bytes = NvarBytes(r);
    if (pendingSize != 0 && pending + pendingSize != bytes) {
      CopyMem(reinterpret_cast<UINT8*>(pendingAt), pending, pendingSize);
      pendingSize = 0;
    }
    if (pendingSize == 0) {
      pending = bytes;
      pendingAt = free;
    }
    pendingSize += size;
    const UINT8 entry = bytes[kNvarHeaderSize];
    const UINT8 index = map.Index[entry];
    if (index != entry) {  // copied now, to take its destination index
      CopyMem(reinterpret_cast<UINT8*>(pendingAt), pending, pendingSize);
      pendingSize = 0;
      reinterpret_cast<UINT8*>(free)[kNvarHeaderSize] = index;
    }
    CacheMoveMarkNode(Run.FreshMarks, node, static_cast<UINT32>(offset));
    free += size;
    tail = static_cast<UINT16>(size);
    ++moved;
    *Listed = r;
  }
  if (pendingSize != 0) CopyMem(reinterpret_cast<UINT8*>(pendingAt), pending, pendingSize);
  if (moved != 0) {
    destination->Free = reinterpret_cast<UINT8*>(free);
    destination->TailSize = tail;
    NoteStoreChange(destination->Backend, moved);
    Run.Source->LastReturned = *Listed;
  }
  return r;
}

// One step of a store copy: the variable just enumerated, whose first
// record is Record. A name the destination's index does not know is not
// in the destination, and Record is its first record in the source (an
// earlier one would have been copied); any other name takes the searches
// of CopyVariable. While AssumeDistinct no name is searched for, and Node
// is Record's own node of the name cache.
EFI_STATUS CopyEnumerated(DriverState& Driver, CopyRun& Run, NvarRecord* Record, CacheNodeIndex Node) {
  EFI_STATUS status = TakeIndexSlice(Driver, Run);
  if (EFI_ERROR(status)) return status;
  NvarRecord* first = Record;
  UINTN nameSize = 0;
  UINT32 hash = 0;
  CacheNodeIndex node = Node;  // the cache node of the copied variable, when known
  bool known = false;
  if (!Run.AssumeDistinct) {
    CopyListedName(Run, Record);
    hash = NameHash(Run.Name, &Run.Guid);
    known = MaybeCopied(Driver, Run, Record, hash, &node);
  }
  if (known) {
    if (PresentIn(Run.Name, &Run.Guid, Run.Destination)) return EFI_ALREADY_STARTED;
    first = NvarFindInStore(Run.Name, &Run.Guid, Run.Source, &nameSize);
    if (first == nullptr) return EFI_NOT_FOUND;
  }
  NvarRecord* placed = reinterpret_cast<NvarRecord*>(Run.Destination->Free);
  // The name was just listed from Record, so it ends inside the record.
  status = Run.Verbatim && !known ? MoveVerbatim(Record, Run.Characters, Run.Source,
                                                 Run.Destination, &Run.Guids, Run.ErasedAhead)
                                  : EFI_UNSUPPORTED;
  if (status == EFI_UNSUPPORTED && !known && !NvarMeasureName(Record, nullptr, &nameSize)) {
    return EFI_NOT_FOUND;
  }
  if (status == EFI_UNSUPPORTED) {
    CopyListedName(Run, Record);
    status =
        CopyChainInPlace(Driver, Run.Name, &Run.Guid, first,
                         CacheNewest(Run.Proof, known ? 0 : node, first, Run.Source), nameSize,
                         Run.Source, Run.Destination);
  }
  if (EFI_ERROR(status)) return status;
  if (Run.IndexOpen) CopyIndexAdd(&Run.Index, placed, hash);
  CacheMoveMark(Driver, Run.Source, first, hash, Run.Destination, placed, node);
  return status;
}

// The name cache's move notes the variables a copy leaves behind.
void NoteLeftBehind(DriverState& Driver, CopyRun& Run, const NvarRecord* Listed,
                    EFI_STATUS Copied, bool Filtered) {
  if (!Filtered && Copied != EFI_NOT_FOUND && Copied != EFI_ALREADY_STARTED) return;
  if (!CacheMoveOpen(Driver, Run.Source, Run.Destination)) return;
  CopyListedName(Run, Listed);
  CacheMoveDrop(Driver, Run.Source, NameHash(Run.Name, &Run.Guid), Run.Destination);
}

}  // namespace

EFI_STATUS CopyVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                        NvarStore* Source, NvarStore* Destination) {
  if (Source == nullptr || Destination == nullptr) return EFI_INVALID_PARAMETER;
  if (PresentIn(Name, VendorGuid, Destination)) return EFI_ALREADY_STARTED;
  UINTN nameSize = 0;
  NvarRecord* first = NvarFindInStore(Name, VendorGuid, Source, &nameSize);
  if (first == nullptr) return EFI_NOT_FOUND;
  return CopyChain(Driver, Name, VendorGuid, first, nameSize, Source, Destination);
}

namespace {

// Unconfirmed, when not null, lets the copy take every readable record for
// the first of its variable when the name cache vouches that the source's
// variables are all different; it is set when the copy made that way does
// not stand (the caller starts over without).
EFI_STATUS CopyStoreInto(DriverState& Driver, NvarStore* Source, NvarStore* Destination,
                         CopyFilter Filter, const void* Parameter, const Copier* Copiers,
                         bool ErasedAhead, bool* Unconfirmed) {
  if (Source == nullptr || Destination == nullptr) return EFI_INVALID_PARAMETER;
  CopyRun run{};
  run.Source = Source;
  run.Destination = Destination;
  run.Verbatim = !Driver.PlainReclaim;
  run.ErasedAhead = ErasedAhead;
  GuidIndexMapClear(&run.Guids);
  // Proofs of the cache hold for the destination only while it holds
  // nothing but what this copy put there.
  const bool fresh = ErasedAhead && NvarFirstVariable(Destination) == nullptr;
  if (fresh) CacheFirstProofOpen(Driver, Source, &run.Proof);
  run.Name = reinterpret_cast<CHAR16*>(ScratchAcquire(Driver, Source->Size));
  if (run.Name == nullptr) return EFI_OUT_OF_RESOURCES;
  run.Name[0] = 0;
  run.AssumeDistinct = fresh && Unconfirmed != nullptr && DistinctNodes(Driver, run);
  // The source's variables in address order, each record visited once
  // (empty names included, which enumerations pass over).
  EFI_STATUS status = EFI_SUCCESS;
  NvarRecord* listed = nullptr;  // the record whose name was listed last
  // Without a filter, a copy that searches nothing needs the names only
  // where a variable takes the record writer or is left behind.
  const bool listOnly = run.AssumeDistinct && Filter == nullptr;
  if (listOnly && run.Verbatim && !Overlaps(Source->Begin, Source->Size, Destination)) {
    run.FreshMarks = CacheMoveOf(Driver, Source, run.Proof.Index, Destination);
  }
  for (NvarRecord* r = NvarFirstVariable(Source); r != nullptr;
       r = NvarNextVariable(listed, Source)) {
    if (run.FreshMarks != nullptr) {
      r = MoveFreshRun(run, r, &listed);
      if (r == nullptr) break;
    }
    if (listOnly) {
      status = ListVariable(run, r);
    } else {
      UINTN size = Source->Size;
      status = CopyVariableName(r, run.Name, &size, &run.Guid, Source, false);
      run.Characters = size / sizeof(CHAR16) - 1;
      run.NameCopied = true;
    }
    if (EFI_ERROR(status)) break;
    listed = Source->LastReturned;
    const CacheNodeIndex node = run.AssumeDistinct ? CacheFindNode(&run.Nodes, listed) : 0;
    if (run.AssumeDistinct && node == 0) {  // maybe a repeated name: made again with the searches
      ScratchRelease(Driver, run.Table);
      ScratchRelease(Driver, run.Name);
      *Unconfirmed = true;
      return EFI_ABORTED;
    }
    if (Filter != nullptr && !Filter(Driver, Parameter, run.Name, &run.Guid)) {
      NoteLeftBehind(Driver, run, listed, EFI_SUCCESS, true);
      continue;
    }
    const EFI_STATUS copied = CopyEnumerated(Driver, run, listed, node);
    NoteLeftBehind(Driver, run, listed, copied, false);
    if (EFI_ERROR(copied) && copied != EFI_NOT_FOUND && copied != EFI_ALREADY_STARTED) {
      ScratchRelease(Driver, run.Table);
      ScratchRelease(Driver, run.Name);
      if (run.AssumeDistinct) *Unconfirmed = true;
      return copied;
    }
  }
  if (status == EFI_SUCCESS) Source->LastReturned = nullptr;  // the enumeration's end
  ScratchRelease(Driver, run.Table);
  if (status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED) status = EFI_SUCCESS;
  if (run.AssumeDistinct && EFI_ERROR(status)) {
    ScratchRelease(Driver, run.Name);
    *Unconfirmed = true;
    return status;
  }
  // Whatever the copiers add comes behind the variables of Source.
  if (!EFI_ERROR(status)) CacheMoveEndMarks(Driver, Destination);
  if (!EFI_ERROR(status) && Copiers != nullptr) {
    Driver.CopySource = Source;
    Driver.CopyTarget = Destination;
    status = RunCopierList(Driver, Copiers, &GetFromOldStore, &CopyFromOldStore);
    Driver.CopySource = nullptr;
    Driver.CopyTarget = nullptr;
  }
  ScratchRelease(Driver, run.Name);
  return status;
}

}  // namespace

EFI_STATUS CopyStore(DriverState& Driver, NvarStore* Source, NvarStore* Destination,
                     CopyFilter Filter, const void* Parameter, const Copier* Copiers) {
  return CopyStoreInto(Driver, Source, Destination, Filter, Parameter, Copiers, false, nullptr);
}

EFI_STATUS CopyStoreToScratch(DriverState& Driver, NvarStore* Source, CopyFilter Filter,
                              const void* Parameter, NvarStore* Scratch, const Copier* Copiers) {
  if (Source == nullptr || Scratch == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status =
      ScratchStoreCreateUnerased(Driver, Scratch, Source->Size, Source->RecordsOffset,
                                   Source->Flags);
  if (EFI_ERROR(status)) return status;
  // The fresh image reads as erased behind its head (the record writer
  // erases what it takes, the copy's direct moves need nothing erased), and
  // only this copy writes it through the memory backend before the copiers
  // run.
  NvarRecord* const position = Source->LastReturned;
  bool unconfirmed = false;
  status = CopyStoreInto(Driver, Source, Scratch, Filter, Parameter, Copiers, true, &unconfirmed);
  if (unconfirmed) {
    // The source holds a variable twice (or the copy failed): made again
    // with the searches, from a fresh image.
    ScratchRelease(Driver, Scratch->Begin);
    Source->LastReturned = position;
    CacheMoveRestart(Driver, Source, Scratch);
    status =
        ScratchStoreCreateUnerased(Driver, Scratch, Source->Size, Source->RecordsOffset,
                                   Source->Flags);
    if (EFI_ERROR(status)) return status;
    status = CopyStoreInto(Driver, Source, Scratch, Filter, Parameter, Copiers, true, nullptr);
  }
  if (EFI_ERROR(status)) ScratchRelease(Driver, Scratch->Begin);
  return status;
}

}  // namespace nvar
