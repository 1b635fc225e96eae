// The hash of a variable's name and vendor GUID shared by the in-memory
// indexes (the name cache, the index of a store copy). A name hashes as its
// UCS-2 units up to the terminator, so a name stored in ASCII form hashes
// as its widened units, like the query that matches it.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar {

UINT32 NameHash(const CHAR16* Name, const EFI_GUID* VendorGuid);

// The hash of a full record's name and GUID; false when the name does not
// end inside the record or the GUID cannot be read (such a record matches
// no query and no other record).
bool RecordNameHash(const NvarRecord* Record, const NvarStore* Store, UINT32* Hash);
// The same for a record whose name is known to end inside it after
// Characters units (NvarMeasureName).
bool RecordNameHash(const NvarRecord* Record, const NvarStore* Store, UINTN Characters,
                    UINT32* Hash);

}  // namespace nvar
