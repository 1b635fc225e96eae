// CopyIndex: the variables one store holds, as an open-addressed hash
// table of record offsets on one ScratchPool slice, for the duration of a
// store copy (or of its measurement).
//
// Invariant: unless Overflowed, every record added is in the table under
// its name hash (store/name_hash.h), and the indexed store holds no other
// record that names a variable. A name none of whose candidates matches is
// then certainly not in the store; while Overflowed every name may be, and
// callers fall back to searching the store.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar {

struct CopyIndex {
  // Low 24 bits: the record's offset from the store's Begin plus 1 (0 is
  // empty); high 8 bits: the top of its hash, a quick filter. A store too
  // large for 24-bit offsets is not indexed (Overflowed).
  UINT32* Slots;
  UINTN Mask;  // slot count - 1 (a power of two)
  UINTN Count;
  const NvarStore* Store;
  bool Overflowed;
};

// Sizes the table for Records records on Slice (of SliceSize bytes) and
// empties it.
void CopyIndexOpen(CopyIndex* Index, const NvarStore* Store, UINTN Records, UINT8* Slice,
                   UINTN SliceSize);
// Records Record of the indexed store under Hash.
void CopyIndexAdd(CopyIndex* Index, const NvarRecord* Record, UINT32 Hash);
// Adds every variable of the indexed store (those before Stop, when Stop is
// not null: the variables a walk of the store has passed).
void CopyIndexAddStore(CopyIndex* Index, const NvarRecord* Stop = nullptr);
// The first indexed record (in table order) that names the variable, or
// null. When Overflowed a null answer proves nothing.
const NvarRecord* CopyIndexFind(const CopyIndex* Index, const CHAR16* Name,
                                const EFI_GUID* VendorGuid, UINT32 Hash);

// The first indexed record that every query matching Record (of store
// RecordStore) also matches (NvarSameQueryName), or null.
const NvarRecord* CopyIndexFindRecord(const CopyIndex* Index, const NvarRecord* Record,
                                      const NvarStore* RecordStore, UINT32 Hash);

// An upper bound of the records a store can hold from First to Free.
UINTN CopyIndexRecordBound(const NvarStore* Store);

}  // namespace nvar
