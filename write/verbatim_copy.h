// Moving a variable into a store copy as the record it already is.
//
// A store copy writes each variable as one full record (AppendFullRecord
// with the first record as template). For most variables that record is
// byte for byte the variable's first record: a valid full record without a
// chain, whose name form is the one the copy chooses, whose flags are the
// ones its attributes give, and whose trailer (if any) is the time-based
// one the copy writes. Only the GuidTable index can differ, because the
// copy's table fills in the order the GUIDs are met.
//
// Invariant: when MoveVerbatim answers EFI_SUCCESS, the destination holds
// exactly the bytes (record and GuidTable entry) and the descriptor
// (Free, TailSize, GuidCount) that AppendFullRecord would have left for the
// same variable. When the record is not such a record, or the copy would
// take another form (a GuidTable entry that has to become an inline GUID,
// a record that does not fit), it answers EFI_UNSUPPORTED and writes
// nothing: the caller takes the general path, which decides the outcome.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/nvar_store.h"

namespace nvar {

// The destination GuidTable index of each source GuidTable index, as
// GuidTableFind on the destination answered it once. A found index stays
// right for the whole copy: the destination's table only grows, and the
// first entry equal to a GUID stays the first.
struct GuidIndexMap {
  UINT8 Index[256];
  UINT8 Known[256 / 8];
};

void GuidIndexMapClear(GuidIndexMap* Map);

// The size of the record a store copy writes for Record, a full record
// whose name ends inside it after Characters units, when that record is
// Record itself byte for byte but for its GuidTable index (given a copy
// that keeps the GUID in its table and has room for it); 0 when the copy
// may take another form. CopyIsAscii: every unit of the name fits a byte,
// so the copy stores it in ASCII form.
UINTN VerbatimSize(const NvarRecord* Record, UINTN Characters, bool CopyIsAscii);

// Moves Record (a full record of Source whose name, of Characters units,
// was copied into Name) to Destination's Free. ErasedAhead: the caller
// knows Destination is erased from Free to its GuidTable (a fresh image on
// the memory backend that only this copy has written), so the erased-space
// check is skipped.
EFI_STATUS MoveVerbatim(const NvarRecord* Record, const CHAR16* Name, UINTN Characters,
                        const NvarStore* Source, NvarStore* Destination, GuidIndexMap* Map,
                        bool ErasedAhead);

}  // namespace nvar
