// Appending records to a store image in the order that keeps every change
// power-fail safe: a new record's body first, its signature last, and for
// an update the predecessor's Next link after that.
#pragma once

#include "nvar/auth_info.h"
#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/nvar_record_layout.h"
#include "nvar/nvar_store.h"
#include "support/checked_math.h"

namespace nvar {

inline constexpr UINTN kMaxDataSize = 0xFFFF;
// A record the writers produce is always a valid record: at most 0xFFFE
// bytes (a size field of 0xFFFF reads as erased space).
inline constexpr UINTN kMaxRecordSize = kNvarMaxSize;
// A new write may take at most this much: its record plus the GuidTable
// entry a new vendor GUID needs.
inline constexpr UINTN kMaxRecordSpace = 0xFFFF;

// What an append into a store has to go by: the index its GUID would get
// (GuidCount when the GuidTable lacks it), the table's use, and the space
// from Free to the end of the image (addresses or offsets alike).
struct AppendRoom {
  UINTN GuidIndex;
  UINTN GuidCount;     // entries in use, 0 when the store's count is negative
  UINTN ReserveCount;  // the store's count as the reserve below the table takes it
  UINTN Free;
  UINTN End;
};
// Inline: a store copy asks it once a variable.
inline AppendRoom AppendRoomOf(const NvarStore* Store) {
  AppendRoom room{};
  room.GuidCount = Store->GuidCount > 0 ? static_cast<UINTN>(Store->GuidCount) : 0;
  room.GuidIndex = room.GuidCount;
  room.ReserveCount = static_cast<UINTN>(Store->GuidCount);
  room.Free = AddrOf(Store->Free);
  room.End = AddrOf(Store->Begin) + Store->Size;
  return room;
}
// Room for a record of Needed bytes at Free, keeping the gap below the
// GuidTable (one more entry and a header's worth of erased bytes).
inline bool FitsBelowGuidTable(const AppendRoom& Room, UINTN Needed) {
  const UINTN reserve = kGuidSize * (Room.ReserveCount + 1) + kNvarHeaderSize;
  if (Room.End < reserve || Room.End - reserve < Room.Free) return false;
  return Needed <= Room.End - reserve - Room.Free;
}

// The layout of one full record as AppendFullRecord writes it.
struct FullLayout {
  UINT8 flags;
  bool ascii;
  bool inlineGuid;
  bool newGuid;
  UINTN guidIndex;
  UINTN characters;
  UINTN nameSize;
  UINTN prefixSize;
  UINTN extSize;
  UINTN size;
};

// A name of Characters units (Ascii: all of them below 0x100) is stored in
// ASCII form.
bool NameFitsAscii(const CHAR16* Name, UINTN Characters);

// Plans the full record of a name of Characters units; EFI_OUT_OF_RESOURCES
// when it (with a new GuidTable entry) does not fit the room or exceeds
// the largest record.
EFI_STATUS PlanFullRecord(UINTN Characters, bool Ascii, UINT32 Attributes, UINTN DataSize,
                          const NvarRecord* Template, UINTN PrefixSize, const AppendRoom& Room,
                          FullLayout* Layout);

// Appends one full record. With EFI_VARIABLE_APPEND_WRITE the Prefix bytes
// come before Data. Template (the record being copied) keeps an inline GUID
// inline. Auth supplies TimeValue and KeyDigest of a time-based variable.
EFI_STATUS AppendFullRecord(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                            UINTN DataSize, const void* Data, NvarStore* Store,
                            const NvarRecord* Template, const AuthInfo* Auth, const void* Prefix,
                            UINTN PrefixSize);

// The size of the full record that holds Name with DataSize bytes of data
// (APPEND_WRITE's prefix included), in the form a reclaim rewrites the
// variable whose first record is Template: EFI_OUT_OF_RESOURCES when that
// record would exceed kMaxRecordSize. An update or append is only accepted
// when this holds, or the next reclaim could not carry the variable over.
EFI_STATUS CheckFullRecordSize(const CHAR16* Name, UINT32 Attributes, UINTN DataSize,
                               const NvarRecord* Template);

// An update with these attributes may continue the variable whose first
// record is First: runtime access, hardware-error record and the
// authenticated-write kind agree with it, non-volatility with the store.
bool UpdateAttributesMatch(const NvarRecord* First, UINT32 Attributes, const NvarStore* Store);

// Appends a data-only record behind Newest (the chain's newest record).
EFI_STATUS AppendUpdateRecord(NvarRecord* First, UINTN NameSize, UINT32 Attributes, UINTN DataSize,
                              const void* Data, NvarRecord* Newest, const AuthInfo* Auth,
                              NvarStore* Store);

// Finishes an append of a record of Size bytes at Free: closes the update
// window and accounts the record when Written, or reconciles the descriptor
// with what landed (EFI_DEVICE_ERROR). CompositionPoint is where composing
// the record in the image stopped; ChainRecord the record whose chain the
// append continues (the new record itself for a full record).
EFI_STATUS FinishAppend(NvarStore* Store, bool Written, const UINT8* CompositionPoint, UINTN Size,
                        NvarRecord* ChainRecord);

// Brings Free and TailSize in line with what a failed append left behind.
void ReconcileFailedAppend(NvarStore* Store, const UINT8* CompositionPoint, UINTN RecordSize,
                           NvarRecord* ChainRecord);

// The last record is intact and the space behind it and the next GUID
// entry are erased.
bool TailIsClean(const NvarStore* Store);

// Fills the StoreList with the defaults stores embedded in Nv and a copy of
// Nv in the order the layout asks for, then scans the Nv entry.
void RegisterNonVolatileStores(DriverState& Driver, const NvarStore* Nv);
// Re-points the embedded defaults stores after the Nv image changed.
void RebindDefaultStores(DriverState& Driver);

}  // namespace nvar
