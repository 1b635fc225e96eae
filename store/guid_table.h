// The GuidTable at the top of a store image: 16-byte entries growing
// downward from GuidTop (entry i at GuidTop - 16 * i).
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar {

// Entry Index, or null when those 16 bytes do not lie inside the image.
UINT8* GuidTableEntry(const NvarStore* Store, UINTN Index);
// Index of the first entry among 0..GuidCount-1 equal to Guid; GuidCount
// when there is none.
UINTN GuidTableFind(const NvarStore* Store, const EFI_GUID* Guid);

}  // namespace nvar
