/*
 * Appends variable records to a store on a medium that is erased to 0xFF and programmed by
 * clearing bits. A full record carries name, GUID and data; a later change adds a data-only record
 * that the previous newest one links to. Both paths plan the size, check that the room is there
 * and erased, compose the record at Free, then write the body before the signature. FinishAppend
 * ends both: it advances Free, or has ReconcileFailedAppend work out what landed. TailIsClean
 * tells whether the tail looks fit for another append.
 */
#include "write/record_writer.h"

#include "nvar/variable_attributes.h"
#include "store/guid_table.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "support/checked_math.h"
#include "support/little_endian.h"
#include "support/memory.h"
#include "support/ucs2_string.h"
#include "write/scratch_pool.h"

namespace nvar {
namespace {

const UINT8 kSignatureBytes[4] = {'N', 'V', 'A', 'R'};

// The signature bytes stay 0xFF here and are written after the body. Next is left erased too, so
// that one later update can still program a link into it.
void PlaceHeader(UINT8* At, UINTN Size, UINT8 Flags) {
  SetMem(At, 4, 0xFF);
  StoreLe16(At + 4, static_cast<UINT16>(Size));
  StoreLe24(At + 6, NVAR_NEXT_NONE);
  At[9] = Flags;
}

UINT8 FullRecordFlags(UINT32 Attributes) {
  UINT8 flags = NVAR_LIVE;
  if (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) flags |= NVAR_RUNTIME;
  if (Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) flags |= NVAR_HW_ERROR_RECORD;
  if (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) {
    flags |= NVAR_HAS_EXTENSION | NVAR_AUTHENTICATED;
  }
  return flags;
}

}  // namespace

// Units up to 0xFF pass, the largest that one stored byte can hold; a single unit above that makes
// the whole name take two bytes per unit.
bool NameFitsAscii(const CHAR16* Name, UINTN Characters) {
  for (UINTN i = 0; i < Characters; ++i) {
    if (Name[i] > 0xFF) return false;
  }
  return true;
}

namespace {

UINT8* PlaceName(UINT8* At, const CHAR16* Name, UINTN Characters, bool Ascii) {
  // The loop runs one past Characters to store the terminator: "Boot" takes 5 bytes, or 10 as
  // 16-bit units.
  for (UINTN i = 0; i <= Characters; ++i) {
    const CHAR16 c = i < Characters ? Name[i] : 0;
    if (Ascii) {
      *At++ = static_cast<UINT8>(c);
    } else {
      StoreLe16(At, c);
      At += 2;
    }
  }
  return At;
}

// Places the trailer of a time-based record: flags, TimeValue, [KeyDigest],
// size word. Returns the end of the record.
UINT8* PlaceTimeExtension(UINT8* At, UINT8 ExtFlags, const AuthInfo* Auth, bool WithDigest) {
  const UINTN size = WithDigest ? kNvarTimeAuthExtSize : kNvarTimeUpdateExtSize;
  *At = ExtFlags;
  UINT8 zero[kNvarKeyDigestSize] = {};
  CopyMem(At + kNvarExtTimeOffset, Auth ? Auth->TimeValue : zero, kNvarTimeValueSize);
  if (WithDigest) {
    CopyMem(At + kNvarExtDigestOffset, Auth ? Auth->KeyDigest : zero, kNvarKeyDigestSize);
  }
  StoreLe16(At + size - 2, static_cast<UINT16>(size));
  return At + size;
}

bool BackendWrite(NvarStore* Store, UINT8* Destination, UINTN Length, const UINT8* Source) {
  return Store->Backend->Write(Store->Backend, Destination, Length, Source);
}

}  // namespace

// Both append paths end here, even when BeginUpdate failed, so EndUpdate is called in that case
// too. Free and TailSize change together on success; after a failure CompositionPoint, the end of
// what was composed, tells the reconciliation how far to look.
EFI_STATUS FinishAppend(NvarStore* Store, bool Written, const UINT8* CompositionPoint, UINTN Size,
                        NvarRecord* ChainRecord) {
  Store->Backend->EndUpdate(Store->Backend, Store->Begin, Store->Size);
  if (Written) {
    Store->TailSize = static_cast<UINT16>(Size);
    Store->Free += Size;
    return EFI_SUCCESS;
  }
  ReconcileFailedAppend(Store, CompositionPoint, Size, ChainRecord);
  return EFI_DEVICE_ERROR;
}

namespace {

// Flags, name form and size of a full record of a name of Characters
// units; the GUID reference is inline when Inline is set.
EFI_STATUS MeasureFullRecord(UINTN Characters, bool Ascii, UINT32 Attributes, UINTN DataSize,
                             bool Inline, UINTN PrefixSize, FullLayout* L) {
  L->flags = FullRecordFlags(Attributes);
  if (Inline) L->flags |= NVAR_INLINE_GUID;
  // StrnLenS stops at kMaxRecordSize + 1, so an overlong or unterminated name is turned away here,
  // before the doubling below.
  if (Characters > kMaxRecordSize) return EFI_OUT_OF_RESOURCES;
  L->characters = Characters;
  L->ascii = Ascii;
  if (L->ascii) L->flags |= NVAR_ASCII_NAME;
  L->nameSize = (L->characters + 1) * (L->ascii ? 1 : 2);
  L->prefixSize = (Attributes & EFI_VARIABLE_APPEND_WRITE) ? PrefixSize : 0;
  L->extSize = (L->flags & NVAR_AUTHENTICATED) ? kNvarTimeAuthExtSize : 0;
  UINTN size = Inline ? kNvarInlineNameOffset : kNvarIndexNameOffset;
  // With "Boot" in ASCII, 100 data bytes and a GUID index, the size is 11 + 5 + 100 = 116; with
  // the GUID inline it is 131. Checked additions keep a huge DataSize from wrapping into a size
  // that would pass.
  if (!CheckedAdd(size, L->prefixSize, &size) || !CheckedAdd(size, L->nameSize, &size) ||
      !CheckedAdd(size, DataSize, &size) || !CheckedAdd(size, L->extSize, &size)) {
    return EFI_OUT_OF_RESOURCES;
  }
  L->size = size;
  return size > kMaxRecordSize ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PlanFullRecord(UINTN Characters, bool Ascii, UINT32 Attributes, UINTN DataSize,
                          const NvarRecord* Template, UINTN PrefixSize, const AppendRoom& Room,
                          FullLayout* L) {
  L->guidIndex = Room.GuidIndex;
  const UINTN count = Room.GuidCount;
  L->newGuid = L->guidIndex >= count;
  // The index is stored in one byte. With 255 entries a new GUID still gets index 255; with 256 it
  // goes inline. A copied record whose GUID was inline keeps that form, even if the table has the
  // GUID.
  L->inlineGuid = (Template != nullptr && (NvarFlags(Template) & NVAR_INLINE_GUID)) ||
                  (L->newGuid && count > 255);
  const EFI_STATUS measured =
      MeasureFullRecord(Characters, Ascii, Attributes, DataSize, L->inlineGuid, PrefixSize, L);
  if (EFI_ERROR(measured)) return measured;
  // A new write counts the GuidTable entry its GUID may need. A copy of a
  // record that is already stored (Template) does not: every valid record
  // must be carried over by a reclaim, whatever GUIDs came before it.
  const UINTN needed = L->size + (L->newGuid ? kGuidSize : 0);
  if ((Template == nullptr && needed > kMaxRecordSpace) || !FitsBelowGuidTable(Room, needed)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// The GuidTable entry is written before the record that refers to it, and the signature after
// everything else, so the signature is not programmed ahead of the GUID or the body it vouches
// for.
EFI_STATUS AppendFullRecord(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                            UINTN DataSize, const void* Data, NvarStore* Store,
                            const NvarRecord* Template, const AuthInfo* Auth, const void* Prefix,
                            UINTN PrefixSize) {
  if (Store == nullptr || Store->Backend == nullptr) return EFI_UNSUPPORTED;
  if (Name == nullptr || VendorGuid == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN characters = StrnLenS(Name, kMaxRecordSize + 1);
  AppendRoom room = AppendRoomOf(Store);
  room.GuidIndex = GuidTableFind(Store, VendorGuid);
  FullLayout L{};
  EFI_STATUS status = PlanFullRecord(characters, NameFitsAscii(Name, characters), Attributes,
                                     DataSize, Template, PrefixSize, room, &L);
  if (EFI_ERROR(status)) return status;
  if (L.prefixSize != 0 && Prefix == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* entry = L.newGuid && !L.inlineGuid ? GuidTableEntry(Store, L.guidIndex) : nullptr;
  // Programming only clears bits: a record or GuidTable entry goes only
  // where every byte is still erased. Free space that holds anything else
  // (damage, a stray write) would turn the new bytes into others on the
  // medium; the caller reclaims instead.
  EraseAhead(Store, L.size);
  if (!IsErasedMem(Store->Free, L.size) || (entry != nullptr && !IsErasedMem(entry, kGuidSize))) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINT8* const at = Store->Free;
  StoreBackend* backend = Store->Backend;
  if (!backend->BeginUpdate(backend, Store->Begin, Store->Size)) {
    // Nothing is composed yet: at equals Free, which makes the reconciliation return at once with
    // Free unmoved.
    return FinishAppend(Store, false, at, L.size, reinterpret_cast<NvarRecord*>(at));
  }
  PlaceHeader(at, L.size, L.flags);
  UINT8* p = at + kNvarHeaderSize;
  if (L.inlineGuid) {
    CopyMem(p, VendorGuid, kGuidSize);
    p += kGuidSize;
  } else {
    if (L.newGuid) {
      UINT8* entry = GuidTableEntry(Store, L.guidIndex);
      const bool ok = entry != nullptr && BackendWrite(Store, entry, kGuidSize,
                                                       reinterpret_cast<const UINT8*>(VendorGuid));
      // The entry is accounted even when its write failed: whatever landed
      // there must not be mistaken for erased space.
      Store->GuidCount = static_cast<INT16>(Store->GuidCount + 1);
      if (!ok) {
        // The header composed so far is wiped back to the erased pattern, and passing at as the
        // composition point leaves Free where it is; the GuidTable entry stays used up.
        SetMem(at, kNvarHeaderSize, 0xFF);
        return FinishAppend(Store, false, at, L.size, reinterpret_cast<NvarRecord*>(at));
      }
    }
    *p++ = static_cast<UINT8>(L.guidIndex);
  }
  p = PlaceName(p, Name, L.characters, L.ascii);
  if (L.prefixSize != 0) {
    CopyMem(p, Prefix, L.prefixSize);
    p += L.prefixSize;
  }
  if (DataSize != 0) {
    CopyMem(p, Data, DataSize);
    p += DataSize;
  }
  if (L.extSize != 0) p = PlaceTimeExtension(p, NVAR_EXT_TIME_AUTH, Auth, true);

  bool written = BackendWrite(Store, at, L.size, at);
  if (written) written = BackendWrite(Store, at, 4, kSignatureBytes);
  status = FinishAppend(Store, written, p, L.size, reinterpret_cast<NvarRecord*>(at));
  return status;
}

// Judges the size alone, without looking at the room in a store. The append bit is masked off and
// no prefix is counted, so DataSize has to be that of the complete data.
EFI_STATUS CheckFullRecordSize(const CHAR16* Name, UINT32 Attributes, UINTN DataSize,
                               const NvarRecord* Template) {
  if (Name == nullptr) return EFI_INVALID_PARAMETER;
  FullLayout L{};
  const bool inlineGuid = Template != nullptr && (NvarFlags(Template) & NVAR_INLINE_GUID) != 0;
  const UINTN characters = StrnLenS(Name, kMaxRecordSize + 1);
  return MeasureFullRecord(characters, NameFitsAscii(Name, characters),
                           Attributes & ~EFI_VARIABLE_APPEND_WRITE, DataSize, inlineGuid, 0, &L);
}

// The flags of the first record and of the store stand for the stored attributes. The append and
// boot-service bits are not compared, so they can differ without a mismatch.
bool UpdateAttributesMatch(const NvarRecord* First, UINT32 Attributes, const NvarStore* Store) {
  if (First == nullptr || Store == nullptr) return false;
  const UINT8 firstFlags = NvarFlags(First);
  const bool rt = (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
  const bool nv = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  const bool hr = (Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0;
  const bool auth = (Attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                   EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0;
  return rt == ((firstFlags & NVAR_RUNTIME) != 0) &&
         nv == ((Store->Flags & STORE_NON_VOLATILE) != 0) &&
         hr == ((firstFlags & NVAR_HW_ERROR_RECORD) != 0) &&
         auth == ((firstFlags & NVAR_AUTHENTICATED) != 0);
}

EFI_STATUS AppendUpdateRecord(NvarRecord* First, UINTN NameSize, UINT32 Attributes, UINTN DataSize,
                              const void* Data, NvarRecord* Newest, const AuthInfo* Auth,
                              NvarStore* Store) {
  if (Store == nullptr || Store->Backend == nullptr) return EFI_UNSUPPORTED;
  if (First == nullptr || Newest == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!UpdateAttributesMatch(First, Attributes, Store)) return EFI_INVALID_PARAMETER;
  UINTN currentSize = 0;
  const UINT8* current = NvarDataOf(Newest, NameSize, Store, &currentSize);
  if (current == nullptr) return EFI_ABORTED;
  const bool append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Equal data needs no new record and uses no space. An append goes on regardless, even with
  // DataSize 0.
  if (!append && currentSize == DataSize &&
      (DataSize == 0 || CompareMem(current, Data, DataSize) == 0)) {
    return EFI_SUCCESS;
  }
  const bool timed = (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  const UINT8 flags = static_cast<UINT8>(NVAR_LIVE | NVAR_DATA_ONLY |
                                         (timed ? NVAR_HAS_EXTENSION | NVAR_AUTHENTICATED : 0));
  const UINTN extSize = timed ? kNvarTimeUpdateExtSize : 0;
  // An append repeats the old data in front of the new: 20 stored and 8 added bytes make 10 + 20 +
  // 8 = 38, without a trailer.
  const UINTN size = kNvarHeaderSize + (append ? currentSize : 0) + DataSize + extSize;
  if (size > kMaxRecordSize || !FitsBelowGuidTable(AppendRoomOf(Store), size)) {
    return EFI_OUT_OF_RESOURCES;
  }
  EraseAhead(Store, size);
  if (!IsErasedMem(Store->Free, size)) return EFI_OUT_OF_RESOURCES;
  UINT8* const at = Store->Free;
  // Next holds the distance from Newest, not a store offset: Newest at 0x1000 and Free at 0x1200
  // give 0x200.
  const UINTN link = AddrOf(at) - AddrOf(Newest);
  if (link >= NVAR_NEXT_NONE) return EFI_OUT_OF_RESOURCES;  // beyond a 24-bit Next
  // A Next that is not erased (a link interrupted part-way) cannot take a
  // new link: programming it would have to set bits. The chain goes on in
  // a rebuilt image instead (the caller reclaims).
  if (NvarNext(Newest) != NVAR_NEXT_NONE) return EFI_OUT_OF_RESOURCES;

  StoreBackend* backend = Store->Backend;
  if (!backend->BeginUpdate(backend, Store->Begin, Store->Size)) {
    return FinishAppend(Store, false, at, size, First);
  }
  PlaceHeader(at, size, flags);
  UINT8* p = at + kNvarHeaderSize;
  if (append && currentSize != 0) {
    CopyMem(p, current, currentSize);
    p += currentSize;
  }
  if (DataSize != 0) {
    CopyMem(p, Data, DataSize);
    p += DataSize;
  }
  if (timed) p = PlaceTimeExtension(p, 0, Auth, false);

  // Body, signature, link, in that order. Until the link is programmed the chain still ends at
  // Newest, so a failure before that leaves the old data current.
  bool written = BackendWrite(Store, at, size, at);
  if (written) written = BackendWrite(Store, at, 4, kSignatureBytes);
  NvarRecord* chain = First;
  if (written) {
    UINT8 next[3];
    StoreLe24(next, static_cast<UINT32>(link));
    written = BackendWrite(Store, NvarBytes(Newest) + 6, 3, next);
    chain = Newest;  // only the link is missing
  }
  return FinishAppend(Store, written, p, size, chain);
}

// Decides from the bytes at Free what a failed append left behind. If the record's size can be
// read there, the record is either stepped over or left as an unclean tail; otherwise Free moves
// to the first programmed byte, or stays put if all are still erased.
void ReconcileFailedAppend(NvarStore* Store, const UINT8* CompositionPoint, UINTN RecordSize,
                           NvarRecord* ChainRecord) {
  UINT8* const r = Store->Free;
  if (CompositionPoint == r) return;
  const bool sizeLanded =
      RangeInside(AddrOf(Store->Begin), Store->Size, AddrOf(r), 6) && LoadLe16(r + 4) == RecordSize;
  if (sizeLanded) {
    const bool signedRecord = LoadLe32(r) == NVAR_SIGNATURE;
    // An unsigned record at the store's first position is not stepped over:
    // readers take an invalid first record for an empty store, so records
    // behind it would be lost. The tail stays unclean and the next write
    // reclaims.
    const bool unsignedFirst = !signedRecord && r == NvarBytes(Store->First);
    // A signed record that is not the newest of its chain keeps Free on its start, where
    // TailIsClean finds bytes that are not erased.
    if ((signedRecord && NvarNewest(ChainRecord, Store) != reinterpret_cast<NvarRecord*>(r)) ||
        unsignedFirst) {
      Store->TailSize = static_cast<UINT16>(RecordSize);
    } else {
      // An unsigned record behind others, or a signed one that its chain reaches, is passed over.
      // TailSize 0 makes TailIsClean skip checking the record before Free.
      Store->Free = r + RecordSize;
      Store->TailSize = 0;
    }
    return;
  }
  const UINT8* p = r;
  while (p < CompositionPoint && *p == 0xFF) ++p;
  if (p == CompositionPoint) return;
  // If the first three bytes are still 0xFF, Free becomes r + 3, a programmed byte, so TailIsClean
  // answers false.
  Store->Free = const_cast<UINT8*>(p);
  Store->TailSize = static_cast<UINT16>(RecordSize);
}

// Three things must hold: the last appended record is valid, the six bytes at Free are erased, and
// so are the first four of the next GuidTable entry. A TailSize of 0 skips the first.
bool TailIsClean(const NvarStore* Store) {
  if (Store == nullptr || Store->Begin == nullptr) return false;
  const UINTN begin = AddrOf(Store->Begin);
  if (Store->TailSize != 0) {
    const UINTN tail = AddrOf(Store->Free) - Store->TailSize;
    if (!NvarIsValid(reinterpret_cast<const NvarRecord*>(tail), Store)) return false;
  }
  if (!RangeInside(begin, Store->Size, AddrOf(Store->Free), 6)) return false;
  if (LoadLe32(Store->Free) != 0xFFFFFFFFu || LoadLe16(Store->Free + 4) != 0xFFFF) return false;
  const UINTN count = Store->GuidCount > 0 ? static_cast<UINTN>(Store->GuidCount) : 0;
  // The table grows down from the end of the image: with 3 entries in use, the next one starts 16
  // * 4 = 64 bytes before the end.
  const UINTN below = kGuidSize * (count + 1);  // bytes from the next entry to the image end
  if (Store->Size < below) return false;
  return LoadLe32(Store->Begin + (Store->Size - below)) == 0xFFFFFFFFu;
}

}  // namespace nvar
