// GetNextVariableName: enumeration across the stores of the StoreList, one
// shared position (EnumState) for the whole system. Shadowed variables of a
// STORE_HIDE_SHADOWED store are skipped; at runtime only runtime variables
// are listed.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar {

EFI_STATUS GetNextVariableName(DriverState& Driver, UINTN* VariableNameSize,
                               CHAR16* VariableName, EFI_GUID* VendorGuid);

// Runs the driver's GetNextVariableNameHooks; EFI_UNSUPPORTED when every
// hook passed (or there are none).
EFI_STATUS RunGetNextVariableNameHooks(DriverState& Driver, UINTN* VariableNameSize,
                                       CHAR16* VariableName, EFI_GUID* VendorGuid);

EFI_STATUS NextNameAcrossStores(UINTN* VariableNameSize, CHAR16* VariableName,
                                EFI_GUID* VendorGuid, UINT32 StoreCount, NvarStore* Stores,
                                UINT64* State, bool RuntimeOnly);

// The variable after VariableName in one store (the first for an empty
// name). EFI_INVALID_PARAMETER when the name is not a variable of the store.
EFI_STATUS NextVariableInStore(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                               NvarStore* Store, bool RuntimeOnly, NvarRecord** Record);

// The record whose name CopyVariableName copies for Record: Record, or the
// next variable with an intact name (its terminator inside the record, its
// GUID readable), with the name's character count and the GUID's bytes;
// null when there is none.
NvarRecord* ListedVariable(NvarRecord* Record, const NvarStore* Store, bool RuntimeOnly,
                           UINTN* Characters, const UINT8** Guid);

// Copies the name of Record (or of the next variable with an intact name)
// as UCS-2 into VariableName and its GUID into VendorGuid.
EFI_STATUS CopyVariableName(NvarRecord* Record, CHAR16* VariableName, UINTN* VariableNameSize,
                            EFI_GUID* VendorGuid, NvarStore* Store, bool RuntimeOnly);

// Enumeration of one store without runtime filter.
EFI_STATUS NextNameInStore(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid,
                           NvarStore* Store);

}  // namespace nvar
