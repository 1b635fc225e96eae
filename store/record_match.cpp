/*
 * Decides whether a record carries a queried name and GUID, or whether two records name the same
 * variable. In every comparison a data-only record, an unreadable GUID or a name without a
 * terminator inside its record counts as no match. NvarFindInStore applies the query match along a
 * store's walk. Of the two record comparisons, NvarSameVariable also demands the same name form
 * and volatility, while NvarSameQueryName compares characters whatever their form.
 */
#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "support/little_endian.h"

namespace nvar {
namespace {

// Compares the stored name with a UCS-2 query; on a match (both end
// together, the terminator inside the record) returns the stored size.
bool StoredNameEquals(const NvarRecord* Record, const CHAR16* Query, UINTN* NameSize) {
  const UINT8* name = NvarNameBytes(Record);
  const UINTN room = NvarNameRoom(Record);
  const UINTN unit = NvarNameIsAscii(Record) ? 1 : 2;
  // A unit is read only if it fits completely, so an odd last byte of a UCS-2 name is never half
  // of a read past the room.
  for (UINTN used = 0, i = 0; used + unit <= room; used += unit, ++i) {
    const CHAR16 c = unit == 1 ? static_cast<CHAR16>(name[used])
                               : static_cast<CHAR16>(LoadLe16(name + used));
    // Testing for a difference before the terminator keeps Query from being read past its end: if
    // Query ends first, its 0 differs from c and the loop stops.
    if (c != Query[i]) return false;
    if (c == 0) {
      // The size includes the terminator: a two-character name gives 3 in ASCII form and 6 in
      // UCS-2.
      if (NameSize != nullptr) *NameSize = used + unit;
      return true;
    }
  }
  return false;
}

// Compares two stored names of the same form, within the smaller room.
bool StoredNamesEqual(const NvarRecord* A, const NvarRecord* B) {
  const UINT8* a = NvarNameBytes(A);
  const UINT8* b = NvarNameBytes(B);
  const UINTN roomA = NvarNameRoom(A);
  const UINTN roomB = NvarNameRoom(B);
  // Equal names end at the same offset, so a terminator beyond the smaller room already means a
  // difference.
  const UINTN room = roomA < roomB ? roomA : roomB;
  // A's form is used for both names; the caller must have checked that B has the same one.
  const UINTN unit = NvarNameIsAscii(A) ? 1 : 2;
  for (UINTN used = 0; used + unit <= room; used += unit) {
    const UINT16 ca = unit == 1 ? a[used] : LoadLe16(a + used);
    const UINT16 cb = unit == 1 ? b[used] : LoadLe16(b + used);
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
  return false;
}

}  // namespace

bool NvarMatchName(const NvarRecord* Record, const CHAR16* Name, const EFI_GUID* VendorGuid,
                   const NvarStore* Store, UINTN* NameSize) {
  if (Record == nullptr || Name == nullptr || VendorGuid == nullptr || Store == nullptr) {
    return false;
  }
  // Behind the header of a data-only record lies data, which must not be compared as a name.
  if (NvarFlags(Record) & NVAR_DATA_ONLY) return false;
  const UINT8* guid = NvarRecordGuid(Record, Store);
  if (guid == nullptr || !GuidEqual(guid, VendorGuid)) return false;
  return StoredNameEquals(Record, Name, NameSize);
}

NvarRecord* NvarFindInStore(const CHAR16* Name, const EFI_GUID* VendorGuid,
                            const NvarStore* Store, UINTN* NameSize) {
  if (Name == nullptr || VendorGuid == nullptr || Store == nullptr) return nullptr;
  for (NvarRecord* r = NvarFirstVariable(Store); r != nullptr; r = NvarNextVariable(r, Store)) {
    // The first match in walk order wins, and NameSize is written only for that match.
    if (NvarMatchName(r, Name, VendorGuid, Store, NameSize)) return r;
  }
  return nullptr;
}

bool NvarSameVariable(const NvarRecord* A, const NvarStore* StoreA, const NvarRecord* B,
                      const NvarStore* StoreB) {
  if (A == nullptr || B == nullptr || StoreA == nullptr || StoreB == nullptr) return false;
  if ((NvarFlags(A) | NvarFlags(B)) & NVAR_DATA_ONLY) return false;
  if (NvarNameIsAscii(A) != NvarNameIsAscii(B)) return false;
  // The same name in a volatile and a non-volatile store counts as two variables.
  if ((StoreA->Flags & STORE_NON_VOLATILE) != (StoreB->Flags & STORE_NON_VOLATILE)) return false;
  const UINT8* guidA = NvarRecordGuid(A, StoreA);
  const UINT8* guidB = NvarRecordGuid(B, StoreB);
  if (guidA == nullptr || guidB == nullptr || !GuidEqual(guidA, guidB)) return false;
  return StoredNamesEqual(A, B);
}

bool NvarSameQueryName(const NvarRecord* A, const NvarStore* StoreA, const NvarRecord* B,
                       const NvarStore* StoreB) {
  if (A == nullptr || B == nullptr || StoreA == nullptr || StoreB == nullptr) return false;
  if ((NvarFlags(A) | NvarFlags(B)) & NVAR_DATA_ONLY) return false;
  const UINT8* guidA = NvarRecordGuid(A, StoreA);
  const UINT8* guidB = NvarRecordGuid(B, StoreB);
  if (guidA == nullptr || guidB == nullptr || !GuidEqual(guidA, guidB)) return false;
  UINTN charactersA = 0;
  UINTN charactersB = 0;
  // Measuring first proves that both names end inside their records, so the loop below reads only
  // units that exist. A four-character name measures 4 in either form, though it takes 5 bytes in
  // ASCII and 10 in UCS-2.
  if (!NvarMeasureName(A, &charactersA, nullptr) || !NvarMeasureName(B, &charactersB, nullptr) ||
      charactersA != charactersB) {
    return false;
  }
  // Two empty names skip the loop and match on their GUIDs alone.
  for (UINTN i = 0; i < charactersA; ++i) {
    if (NvarNameUnit(A, i) != NvarNameUnit(B, i)) return false;
  }
  return true;
}

}  // namespace nvar
