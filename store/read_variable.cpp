/*
 * Answers variable reads by finding a record chain and copying out the data of its newest record.
 * GetVariable lets the hooks answer first and falls back to ReadVariable, which looks the name up
 * through the driver state; GetVariableFromStore walks one store instead. Both end in ReadRecord,
 * which reports the length and does the copy.
 */
#include "store/read_variable.h"

#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "support/memory.h"

namespace nvar {
namespace {

// A null Data is accepted with *DataSize 0, so a caller can ask for the length first.
bool BadReadArguments(const CHAR16* Name, const EFI_GUID* VendorGuid, const UINTN* DataSize,
                      const void* Data) {
  return Name == nullptr || VendorGuid == nullptr || DataSize == nullptr ||
         (Data == nullptr && *DataSize != 0);
}

}  // namespace

EFI_STATUS GetVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       UINT32* Attributes, UINTN* DataSize, void* Data) {
  if (BadReadArguments(Name, VendorGuid, DataSize, Data)) return EFI_INVALID_PARAMETER;
  for (const GetVariableHook* hook = Driver.GetVariableHooks; hook && *hook; ++hook) {
    const EFI_STATUS status = (*hook)(Driver, Name, VendorGuid, Attributes, DataSize, Data);
    // EFI_UNSUPPORTED means the hook passes; an error from a hook is as final as a success and
    // keeps the stores from being read.
    if (status != EFI_UNSUPPORTED) return status;
  }
  return ReadVariable(Driver, Name, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS ReadVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                        UINT32* Attributes, UINTN* DataSize, void* Data) {
  if (BadReadArguments(Name, VendorGuid, DataSize, Data)) return EFI_INVALID_PARAMETER;
  VariableLocation where;
  if (!FindVariable(Driver, Name, VendorGuid, &where, false)) return EFI_NOT_FOUND;
  // The runtime flag is taken from the first record, and a hidden variable looks the same as an
  // absent one.
  if (Driver.Flags.AtRuntime && (NvarFlags(where.First) & NVAR_RUNTIME) == 0) {
    return EFI_NOT_FOUND;
  }
  // Attributes are not requested here because the newest record may be data-only, which
  // NvarAttributes rejects; they are read from the first record below.
  const EFI_STATUS copy = ReadRecord(where.Newest, where.NameSize, nullptr, DataSize, Data,
                                     where.Store);
  // A too small buffer still delivers the attributes along with the needed length.
  if ((EFI_ERROR(copy) && copy != EFI_BUFFER_TOO_SMALL) || Attributes == nullptr) return copy;
  const EFI_STATUS attributes = NvarAttributes(where.First, where.Store, Attributes);
  return EFI_ERROR(attributes) ? attributes : copy;
}

EFI_STATUS GetVariableFromStore(const CHAR16* Name, const EFI_GUID* VendorGuid,
                                UINT32* Attributes, UINTN* DataSize, void* Data,
                                const NvarStore* Store, NvarRecord** FirstRecord) {
  if (BadReadArguments(Name, VendorGuid, DataSize, Data)) return EFI_INVALID_PARAMETER;
  UINTN nameSize = 0;
  NvarRecord* first = NvarFindInStore(Name, VendorGuid, Store, &nameSize);
  // The caller gets the first record even if reading its data then fails; without a match
  // *FirstRecord stays as it was.
  if (first != nullptr && FirstRecord != nullptr) *FirstRecord = first;
  return ReadRecord(first, nameSize, Attributes, DataSize, Data, Store);
}

EFI_STATUS ReadRecord(NvarRecord* Record, UINTN NameSize, UINT32* Attributes, UINTN* DataSize,
                      void* Data, const NvarStore* Store) {
  if (Record == nullptr || !NvarIsValid(Record, Store)) return EFI_NOT_FOUND;
  if (DataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Attributes != nullptr) NvarAttributes(Record, Store, Attributes);
  UINTN length = 0;
  const UINT8* stored = NvarDataOf(Record, NameSize, Store, &length);
  if (stored == nullptr) return EFI_ABORTED;
  // The caller's room must be saved before the length overwrites it: room 4 and length 10 give
  // *DataSize 10, EFI_BUFFER_TOO_SMALL and no copy.
  const UINTN room = *DataSize;
  *DataSize = length;
  if (room < length) return EFI_BUFFER_TOO_SMALL;
  // Arguments that passed BadReadArguments cannot fail here; this covers direct calls.
  if (length != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  if (length != 0 && Data != stored) CopyMem(Data, stored, length);
  return EFI_SUCCESS;
}

}  // namespace nvar
