// Which variables go along when a store image is replaced (copy filters),
// and what must follow them afterwards (copier lists).
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar {

// A list of {Name, VendorGuid} ended by a null Name; "*" is every name under
// its GUID.
struct VariableListEntry {
  const CHAR16* Name;
  EFI_GUID VendorGuid;
};

extern const VariableListEntry PreservedVariables[];
extern const VariableListEntry RetainOnOverflow[];

using VariablePredicate = bool (*)(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid);
// A copy filter: true copies the variable into the new store.
using CopyFilter = bool (*)(DriverState& Driver, const void* Parameter, const CHAR16* Name,
                            const EFI_GUID* VendorGuid);

using CopyGetService = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                      const EFI_GUID* VendorGuid, UINT32* Attributes,
                                      UINTN* DataSize, void* Data);
using CopyCopyService = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                       const EFI_GUID* VendorGuid);
using Copier = EFI_STATUS (*)(DriverState& Driver, CopyGetService Get, CopyCopyService Copy);

extern const VariablePredicate PreserveFilter[];
extern const VariablePredicate OverflowFilter[];
extern const Copier BootOptionCopier[];
extern const Copier OverflowCopiers[];

// Parameter block of ResetToDefaultsFilter.
inline constexpr UINT32 RESET_KEEP_UNDEFAULTED = 0x1;
inline constexpr UINT32 RESET_KEEP_PRESERVED = 0x2;
struct ResetParameters {
  const NvarStore* DefaultsStore;
  UINT32 Options;
};

bool MatchesVariableList(const VariableListEntry* List, const CHAR16* Name,
                         const EFI_GUID* VendorGuid);
// The copy filter over a null-terminated predicate list (Parameter).
bool AnyPredicate(DriverState& Driver, const void* PredicateList, const CHAR16* Name,
                  const EFI_GUID* VendorGuid);
bool IsDefaultsVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid);
bool IsPreservedVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid);
bool IsPreservedOnOverflow(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid);
bool IsRetainedOnOverflow(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid);
bool HasDefault(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid);
// Parameter: a ResetParameters block or null.
bool ResetToDefaultsFilter(DriverState& Driver, const void* Parameter, const CHAR16* Name,
                           const EFI_GUID* VendorGuid);

EFI_STATUS RunCopierList(DriverState& Driver, const Copier* List, CopyGetService Get,
                         CopyCopyService Copy);
EFI_STATUS GetFromOldStore(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                           UINT32* Attributes, UINTN* DataSize, void* Data);
EFI_STATUS CopyFromOldStore(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid);
EFI_STATUS CopyBootOptions(DriverState& Driver, CopyGetService Get, CopyCopyService Copy);

}  // namespace nvar
