// VAR_CMD_GET, VAR_CMD_GET_NEXT, VAR_CMD_SET and VAR_CMD_QUERY. The buffer
// may change while a request runs, so sizes, GUIDs and attributes are read
// from the header copy and the name and data from their own copies; only
// outputs go straight into the buffer.
#include "nvar/smm_module_state.h"
#include "policy/policy_module.h"
#include "smm/private_copy.h"
#include "smm/set_variable_entry.h"
#include "smm/variable_request_layout.h"
#include "smm/variable_requests.h"
#include "store/next_variable_name.h"
#include "store/read_variable.h"
#include "support/memory.h"
#include "write/query_variable_info.h"

namespace nvar {
namespace {

constexpr UINTN kAccessHeader = sizeof(VariableAccessHeader);

// Steps shared by GET and SET once the header is copied: the name size
// rule, the name copy, the name form and the exact total size.
EFI_STATUS CopyAccessName(const UINT8* Request, UINTN Size, const VariableAccessHeader& Header,
                          PrivateCopy* Name) {
  // Both callers have already refused Size <= kAccessHeader, so this cannot wrap.
  const UINTN room = Size - kAccessHeader;
  if (Header.NameSize < 2 || (Header.NameSize % 2) != 0 || Header.NameSize > room) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Name->Take(Request + kAccessHeader, Header.NameSize))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The name is known to fit in room, so the subtraction cannot wrap, and comparing the remainder
  // avoids a NameSize + DataSize sum that a huge DataSize could overflow. With room 30 and
  // NameSize 10, only DataSize 20 passes.
  if (!NameCopyTerminated(Name->Bytes(), Header.NameSize) ||
      room - Header.NameSize != Header.DataSize) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace

bool NameCopyTerminated(const UINT8* Name, UINTN NameSize) {
  // Looks only at the last two bytes: an earlier terminator is accepted too, and a reader that
  // stops at the first one sees a shorter name.
  return NameSize >= 2 && Name[NameSize - 2] == 0 && Name[NameSize - 1] == 0;
}

EFI_STATUS HandleGetRequest(DriverState& Driver, UINT8* Request, UINTN Size) {
  if (Size <= kAccessHeader) return EFI_INVALID_PARAMETER;
  VariableAccessHeader header;
  CopyMem(&header, Request, sizeof(header));
  PrivateCopy name(Driver);
  const EFI_STATUS checked = CopyAccessName(Request, Size, header, &name);
  if (EFI_ERROR(checked)) return checked;
  UINTN dataSize = header.DataSize;
  // The offset uses the copied NameSize, which CopyAccessName has bounded, so the dataSize bytes
  // from here end exactly at the end of the request. A DataSize of 0 passes null.
  UINT8* data = dataSize != 0 ? Request + kAccessHeader + header.NameSize : nullptr;
  UINT32* attributes =
      reinterpret_cast<UINT32*>(Request + offsetof(VariableAccessHeader, Attributes));
  const EFI_STATUS status = GetVariable(Driver, reinterpret_cast<const CHAR16*>(name.Bytes()),
                                        &header.VendorGuid, attributes, &dataSize, data);
  // Written back whatever the status, so a size GetVariable sets alongside an error also reaches
  // the caller.
  CopyMem(Request + offsetof(VariableAccessHeader, DataSize), &dataSize, sizeof(dataSize));
  return status;
}

EFI_STATUS HandleGetNextRequest(DriverState& Driver, UINT8* Request, UINTN Size) {
  constexpr UINTN kHeader = sizeof(NextNameHeader);
  if (Size <= kHeader) return EFI_INVALID_PARAMETER;
  NextNameHeader header;
  CopyMem(&header, Request, sizeof(header));
  // The rest of the request is one name buffer, used for input and output, so NameSize must match
  // it exactly.
  if (Size - kHeader != header.NameSize || header.NameSize < 2) return EFI_INVALID_PARAMETER;
  PrivateCopy name(Driver);
  if (EFI_ERROR(name.Take(Request + kHeader, header.NameSize))) return EFI_OUT_OF_RESOURCES;
  bool terminated = false;
  // The name may be shorter than its buffer, so a terminator is sought at each 16-bit position,
  // not just at the end; with NameSize 8 and a one-character name it is found at i = 2.
  for (UINTN i = 0; i + 1 < header.NameSize && !terminated; i += 2) {
    terminated = name.Bytes()[i] == 0 && name.Bytes()[i + 1] == 0;
  }
  if (!terminated) return EFI_INVALID_PARAMETER;
  UINTN nameSize = header.NameSize;
  EFI_GUID guid = header.VendorGuid;
  const EFI_STATUS status =
      GetNextVariableName(Driver, &nameSize, reinterpret_cast<CHAR16*>(name.Bytes()), &guid);
  // On failure the name and GUID in the buffer stay as the caller sent them; only NameSize is
  // written here.
  if (!EFI_ERROR(status)) {
    // The name buffer is the copy's size; a service never hands back more.
    const UINTN copied = nameSize <= header.NameSize ? nameSize : header.NameSize;
    if (copied != 0) CopyMem(Request + kHeader, name.Bytes(), copied);
    CopyMem(Request + offsetof(NextNameHeader, VendorGuid), &guid, sizeof(guid));
  }
  CopyMem(Request + offsetof(NextNameHeader, NameSize), &nameSize, sizeof(nameSize));
  return status;
}

EFI_STATUS HandleSetRequest(DriverState& Driver, UINT8* Request, UINTN Size) {
  SmmModuleState* module = Driver.Module;
  // Runs before the length checks, so the first set request after ready-to-lock triggers
  // LockChecks even when the request itself is then rejected. ChecksLockApplied keeps later
  // requests from repeating it.
  if (Driver.Flags.ReadyToLockSeen && module != nullptr && !module->ChecksLockApplied) {
    module->ChecksLockApplied = true;
    LockChecks(Driver);
  }
  if (Size <= kAccessHeader) return EFI_INVALID_PARAMETER;
  VariableAccessHeader header;
  CopyMem(&header, Request, sizeof(header));
  PrivateCopy name(Driver);
  const EFI_STATUS checked = CopyAccessName(Request, Size, header, &name);
  if (EFI_ERROR(checked)) return checked;
  PrivateCopy data(Driver);
  // With DataSize 0 no block is taken and SetVariableUntrusted gets null data; Take would
  // otherwise still use up a one-byte block.
  if (header.DataSize != 0 &&
      EFI_ERROR(data.Take(Request + kAccessHeader + header.NameSize, header.DataSize))) {
    return EFI_OUT_OF_RESOURCES;
  }
  return SetVariableUntrusted(Driver, reinterpret_cast<const CHAR16*>(name.Bytes()),
                              &header.VendorGuid, header.Attributes, header.DataSize,
                              header.DataSize != 0 ? data.Bytes() : nullptr);
}

EFI_STATUS HandleQueryRequest(DriverState& Driver, UINT8* Request, UINTN Size) {
  if (Size != sizeof(QueryRequest)) return EFI_INVALID_PARAMETER;
  UINT32 attributes = 0;
  // Attributes are copied out first because the three results go directly into the same buffer.
  CopyMem(&attributes, Request + offsetof(QueryRequest, Attributes), sizeof(attributes));
  auto* out = reinterpret_cast<QueryRequest*>(Request);
  return QueryVariableInfo(Driver, attributes, &out->MaximumVariableStorageSize,
                           &out->RemainingVariableStorageSize, &out->MaximumVariableSize);
}

}  // namespace nvar
