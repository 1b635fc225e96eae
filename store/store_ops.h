// Store-level operations: opening and scanning an image, walking its
// records past damaged ones, following a variable's chain, and matching
// records by name and vendor GUID.
//
// No operation reads a byte outside the store's image; walking never looks
// at a record that starts at or beyond Free.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar {

// Sets First, Free, GuidTop, GuidCount, TailSize and LastReturned from the
// image. Requires Begin, Size, RecordsOffset, Flags and Backend.
void NvarStoreOpen(NvarStore* Store);
// After NvarStoreOpen, on images that may hold records: finds the true end
// of the records (counting one broken record behind the last) and GuidCount.
void NvarStoreScan(NvarStore* Store);

// Next valid record after Record, or null.
NvarRecord* NvarNextRecord(NvarRecord* Record, const NvarStore* Store);
// Next live full record (a variable) after Record, or null.
NvarRecord* NvarNextVariable(NvarRecord* Record, const NvarStore* Store);
// NvarNextVariable for Record, a valid record of Store (one a walk of it
// returned, the store unchanged since), which is not tested again.
NvarRecord* NvarNextVariableOfValid(NvarRecord* Record, const NvarStore* Store);
// First live full record of the store, or null.
NvarRecord* NvarFirstVariable(const NvarStore* Store);
// Newest valid record of the chain starting at Record, or null when Record
// is not valid. A broken link loses only the versions behind it.
NvarRecord* NvarNewest(NvarRecord* Record, const NvarStore* Store);

// NvarNewest of a record already known to be valid (one validity test
// fewer for a walk that has just found it).
NvarRecord* NvarNewestOfValid(NvarRecord* Record, const NvarStore* Store);

// Does the full record name this variable? Exact, case-sensitive; an ASCII
// stored name matches the query units equal to its bytes. On a match
// NameSize receives the stored name size (terminator included).
bool NvarMatchName(const NvarRecord* Record, const CHAR16* Name, const EFI_GUID* VendorGuid,
                   const NvarStore* Store, UINTN* NameSize);
// First record, in address order, of the variable; null if none.
NvarRecord* NvarFindInStore(const CHAR16* Name, const EFI_GUID* VendorGuid,
                            const NvarStore* Store, UINTN* NameSize);
// Does every query that matches full record A also match B: the same GUID
// and the same name units (an ASCII-form name counting as its widened
// units), both names ending inside their records? Unlike
// NvarSameVariable, name forms and volatility do not count.
bool NvarSameQueryName(const NvarRecord* A, const NvarStore* StoreA, const NvarRecord* B,
                       const NvarStore* StoreB);
// Do two full records name the same variable (same name form, same
// volatility of their stores, same GUID, same name)?
bool NvarSameVariable(const NvarRecord* A, const NvarStore* StoreA, const NvarRecord* B,
                      const NvarStore* StoreB);

}  // namespace nvar
