#include "write/store_copy.h"

#include "store/next_variable_name.h"
#include "store/nvar_record.h"
#include "store/read_variable.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"

namespace nvar {

EFI_STATUS CopyVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                        NvarStore* Source, NvarStore* Destination) {
  if (Source == nullptr || Destination == nullptr) return EFI_INVALID_PARAMETER;
  UINTN probe = 0;
  const EFI_STATUS present =
      GetVariableFromStore(Name, VendorGuid, nullptr, &probe, nullptr, Destination, nullptr);
  // A variable with empty data answers EFI_SUCCESS to the size probe; it is
  // present just the same and must not be copied twice.
  if (present == EFI_BUFFER_TOO_SMALL || present == EFI_SUCCESS) return EFI_ALREADY_STARTED;
  UINT8* buffer = ScratchAcquire(Driver, Source->Size);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 attributes = 0;
  UINTN size = Source->Size;
  NvarRecord* first = nullptr;
  EFI_STATUS status =
      GetVariableFromStore(Name, VendorGuid, &attributes, &size, buffer, Source, &first);
  if (!EFI_ERROR(status)) {
    AuthInfo info{};
    NvarReadAuthInfo(first, Source, &info);
    const bool authenticated = (NvarFlags(first) & NVAR_AUTHENTICATED) != 0;
    status = AppendFullRecord(Name, VendorGuid, attributes, size, buffer, Destination, first,
                              authenticated ? &info : nullptr, nullptr, 0);
  }
  ScratchRelease(Driver, buffer);
  return status;
}

EFI_STATUS CopyStore(DriverState& Driver, NvarStore* Source, NvarStore* Destination,
                     CopyFilter Filter, const void* Parameter, const Copier* Copiers) {
  if (Source == nullptr || Destination == nullptr) return EFI_INVALID_PARAMETER;
  CHAR16* name = reinterpret_cast<CHAR16*>(ScratchAcquire(Driver, Source->Size));
  if (name == nullptr) return EFI_OUT_OF_RESOURCES;
  name[0] = 0;
  EFI_GUID guid{};
  EFI_STATUS status;
  for (;;) {
    UINTN size = Source->Size;
    status = NextNameInStore(&size, name, &guid, Source);
    if (EFI_ERROR(status)) break;
    if (Filter != nullptr && !Filter(Driver, Parameter, name, &guid)) continue;
    const EFI_STATUS copied = CopyVariable(Driver, name, &guid, Source, Destination);
    if (EFI_ERROR(copied) && copied != EFI_NOT_FOUND && copied != EFI_ALREADY_STARTED) {
      ScratchRelease(Driver, name);
      return copied;
    }
  }
  if (status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED) status = EFI_SUCCESS;
  if (!EFI_ERROR(status) && Copiers != nullptr) {
    Driver.CopySource = Source;
    Driver.CopyTarget = Destination;
    status = RunCopierList(Driver, Copiers, &GetFromOldStore, &CopyFromOldStore);
    Driver.CopySource = nullptr;
    Driver.CopyTarget = nullptr;
  }
  ScratchRelease(Driver, name);
  return status;
}

EFI_STATUS CopyStoreToScratch(DriverState& Driver, NvarStore* Source, CopyFilter Filter,
                              const void* Parameter, NvarStore* Scratch, const Copier* Copiers) {
  if (Source == nullptr || Scratch == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status =
      ScratchStoreCreate(Driver, Scratch, Source->Size, Source->RecordsOffset, Source->Flags);
  if (EFI_ERROR(status)) return status;
  status = CopyStore(Driver, Source, Scratch, Filter, Parameter, Copiers);
  if (EFI_ERROR(status)) ScratchRelease(Driver, Scratch->Begin);
  return status;
}

}  // namespace nvar
