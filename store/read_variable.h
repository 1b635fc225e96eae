// GetVariable and the store-level reads under it.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar {

// The service entry: the GetVariableHooks answer first, then the stores.
EFI_STATUS GetVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       UINT32* Attributes, UINTN* DataSize, void* Data);
// The same read without the hooks: the stored value itself.
EFI_STATUS ReadVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                        UINT32* Attributes, UINTN* DataSize, void* Data);
// The read from one given store, without hooks or runtime filter.
EFI_STATUS GetVariableFromStore(const CHAR16* Name, const EFI_GUID* VendorGuid,
                                UINT32* Attributes, UINTN* DataSize, void* Data,
                                const NvarStore* Store, NvarRecord** FirstRecord);
// Copies the data of the chain at Record (a first or a newest record).
// *DataSize receives the data length in every case where it is located.
EFI_STATUS ReadRecord(NvarRecord* Record, UINTN NameSize, UINT32* Attributes, UINTN* DataSize,
                      void* Data, const NvarStore* Store);

}  // namespace nvar
