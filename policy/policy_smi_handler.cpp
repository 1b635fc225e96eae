#include "policy/policy_smi_handler.h"

#include "nvar/smm_module_state.h"
#include "policy/policy_engine.h"
#include "policy/policy_module.h"
#include "policy/policy_request.h"
#include "support/driver_instance.h"
#include "support/little_endian.h"
#include "support/memory.h"

namespace nvar {
namespace {

// The platform's BufferCheckProtocol, located by module set-up; without it
// no buffer is accepted.
bool BufferAccepted(const DriverState& Driver, const void* Buffer, UINTN Size) {
  if (Driver.Module == nullptr) return false;
  const BufferCheckProtocol* check = Driver.Module->BufferCheck;
  if (check == nullptr || check->CheckBuffer == nullptr) return false;
  return !EFI_ERROR(check->CheckBuffer(Buffer, Size));
}

EFI_STATUS HandleIsEnabled(DriverState& Driver, UINT8* Buffer, UINTN Size) {
  if (Size < POLICY_IS_ENABLED_BUFFER_SIZE) return EFI_INVALID_PARAMETER;
  BOOLEAN enabled = false;
  IsPolicyEnabled(Driver, &enabled);
  Buffer[POLICY_STATE_AT] = enabled ? 1 : 0;
  return EFI_SUCCESS;
}

// The entry is checked against the buffer before the engine sees it; the
// engine then only reads its Size bytes of the private copy.
EFI_STATUS HandleRegister(DriverState& Driver, const UINT8* Request, UINTN Size) {
  if (Size < POLICY_REGISTER_BUFFER_SIZE) return EFI_INVALID_PARAMETER;
  const UINT8* entry = Request + POLICY_PAYLOAD_AT;
  if (LoadLe32(entry + POLICY_VERSION_AT) != POLICY_ENTRY_REVISION) return EFI_INVALID_PARAMETER;
  const UINT16 entrySize = LoadLe16(entry + POLICY_SIZE_AT);
  // A size below the fixed part would let later reads of header fields run past the entry. The
  // size counts the whole entry, header included.
  if (entrySize < sizeof(PolicyEntry)) return EFI_INVALID_PARAMETER;
  // The subtraction depends on the first check: POLICY_REGISTER_BUFFER_SIZE must not be below
  // POLICY_PAYLOAD_AT, or it could wrap. An entry that ends exactly at the buffer's end is
  // accepted.
  if (Size - POLICY_PAYLOAD_AT < entrySize) return EFI_INVALID_PARAMETER;
  return RegisterPolicy(Driver, entry);
}

// Register and dump take their input from Request; is-enabled and dump write into Buffer; disable
// and lock need neither. The returned status, including EFI_UNSUPPORTED for an unknown command,
// ends up in the buffer's result field.
EFI_STATUS Dispatch(DriverState& Driver, UINT32 Command, const UINT8* Request, UINT8* Buffer,
                    UINTN Size) {
  switch (Command) {
    case POLICY_CMD_DISABLE:
      return DisablePolicy(Driver);
    case POLICY_CMD_IS_ENABLED:
      return HandleIsEnabled(Driver, Buffer, Size);
    case POLICY_CMD_REGISTER:
      return HandleRegister(Driver, Request, Size);
    case POLICY_CMD_DUMP:
      return HandlePolicyDump(Driver, Request, Buffer, Size);
    case POLICY_CMD_LOCK:
      return LockPolicies(Driver);
    default:
      return EFI_UNSUPPORTED;
  }
}

}  // namespace

EFI_STATUS PolicySmiHandler(EFI_HANDLE /*DispatchHandle*/, const void* /*Context*/,
                            void* CommBuffer, UINTN* CommBufferSize) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) return EFI_INVALID_PARAMETER;
  return HandlePolicyRequest(*driver, CommBuffer, CommBufferSize);
}

EFI_STATUS HandlePolicyRequest(DriverState& Driver, void* CommBuffer, UINTN* CommBufferSize) {
  if (CommBuffer == nullptr || CommBufferSize == nullptr) return EFI_INVALID_PARAMETER;
  // The size is read once, so the checks and the copy all work with the same value even if the
  // caller's variable changes meanwhile.
  const UINTN size = *CommBufferSize;
  // This bounds the copy below, so CopyArea must hold at least POLICY_MAX_BUFFER_SIZE bytes.
  if (size > POLICY_MAX_BUFFER_SIZE) return EFI_INVALID_PARAMETER;
  if (Driver.Policy == nullptr || Driver.Policy->CopyArea == nullptr) return EFI_INVALID_PARAMETER;
  PolicyModuleState& state = *Driver.Policy;
  if (!BufferAccepted(Driver, CommBuffer, size)) return EFI_INVALID_PARAMETER;
  // The header loads and the final result store rely on this minimum; commands with a larger
  // layout check their own size again.
  if (size < POLICY_MIN_BUFFER_SIZE) return EFI_INVALID_PARAMETER;

  UINT8* buffer = static_cast<UINT8*>(CommBuffer);
  const UINT8* request = state.CopyArea;
  CopyMem(state.CopyArea, buffer, size);

  EFI_STATUS status;
  if (LoadLe32(request + POLICY_SIGNATURE_AT) != POLICY_REQUEST_SIGNATURE ||
      LoadLe32(request + POLICY_REVISION_AT) != POLICY_REQUEST_REVISION) {
    status = EFI_INVALID_PARAMETER;
  } else {
    const UINT32 command = LoadLe32(request + POLICY_COMMAND_AT);
    // Any other request ends a dump in progress.
    if (state.Dump.Snapshot != nullptr && command != state.Dump.Command) {
      DiscardPolicySnapshot(Driver);
    }
    status = Dispatch(Driver, command, request, buffer, size);
  }
  // The request's bytes do not stay in SMRAM after it.
  ZeroMem(state.CopyArea, size);
  StoreLe64(buffer + POLICY_RESULT_AT, status);
  return EFI_SUCCESS;
}

}  // namespace nvar
