// Lookup of a variable across the ordered stores of the StoreList.
//
// The visible copy is the first store in list order that holds the
// variable; the writable copy is the first such store that is not a
// defaults store. The NameCache is asked first when it exists; the answers
// are the same without it.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar {

struct VariableLocation {
  UINTN NameSize;          // stored name size, terminator included
  NvarRecord* First;       // first record of the visible copy
  NvarRecord* Newest;      // newest record of its chain
  NvarStore* Store;        // store of the visible copy
  NvarRecord* WritableFirst;   // null when only defaults stores hold it
  NvarRecord* WritableNewest;
  NvarStore* WritableStore;
};

// Opens the defaults store embedded in the data of "StdDefaults" or
// "MfgDefaults" (vendor DefaultsVendorGuid) of the host store into Out.
// Returns Out, or null when the variable is absent or has no data.
NvarStore* OpenEmbeddedStore(const CHAR16* Name, const NvarStore* Host, NvarStore* Out);

// Finds the variable; with WantWritable also its writable copy. Location
// may be null when only the answer is wanted.
bool FindVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                  VariableLocation* Location, bool WantWritable);

// The visible copy's data in place (must not be written through).
EFI_STATUS FindVariableData(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                            UINT32* Attributes, const UINT8** Data, UINTN* DataSize);

// Index of Store in the driver's StoreList, or the list's Count when it is
// not one of its entries.
UINT32 StoreIndexOf(const DriverState& Driver, const NvarStore* Store);

}  // namespace nvar
