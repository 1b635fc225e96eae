#include "smm/variable_request_handler.h"

#include "nvar/smm_module_state.h"
#include "smm/variable_request_layout.h"
#include "smm/variable_requests.h"
#include "support/checked_math.h"
#include "support/driver_instance.h"
#include "support/memory.h"

namespace nvar {

// Size must be at least 8, which VariableRequestHandler ensures, because the command is read
// before any length check; each handler tests Size against its own layout.
EFI_STATUS DispatchVariableRequest(DriverState& Driver, UINT8* Request, UINTN Size) {
  UINT64 command = 0;
  CopyMem(&command, Request, sizeof(command));
  switch (command) {
    case VAR_CMD_GET:
      return HandleGetRequest(Driver, Request, Size);
    case VAR_CMD_GET_NEXT:
      return HandleGetNextRequest(Driver, Request, Size);
    case VAR_CMD_SET:
      return HandleSetRequest(Driver, Request, Size);
    case VAR_CMD_QUERY:
      return HandleQueryRequest(Driver, Request, Size);
    case VAR_CMD_LOCK:
      return HandleLockRequest(Driver, Request, Size);
    case VAR_CMD_EXIT_BOOT:
      return HandleExitBootRequest(Driver, Size);
    case VAR_CMD_ARM:
      return HandleArmRequest(Driver, Size);
    case VAR_CMD_SET_PROPERTY:
      return HandleSetPropertyRequest(Driver, Request, Size);
    case VAR_CMD_GET_PROPERTY:
      return HandleGetPropertyRequest(Driver, Request, Size);
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS VariableRequestHandler(EFI_HANDLE /*DispatchHandle*/, const void* /*Context*/,
                                  void* CommBuffer, UINTN* CommBufferSize) {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr || driver->Module == nullptr) return EFI_SUCCESS;
  const BufferCheckProtocol* check = driver->Module->BufferCheck;
  if (check == nullptr || check->CheckBuffer == nullptr) return EFI_SUCCESS;
  if (CommBuffer == nullptr || CommBufferSize == nullptr) return EFI_SUCCESS;
  // Read once, so the size given to CheckBuffer is also the size used below.
  const UINTN bufferSize = *CommBufferSize;
  if (EFI_ERROR(check->CheckBuffer(CommBuffer, bufferSize))) return EFI_SUCCESS;
  if (bufferSize < 8) return EFI_SUCCESS;
  const UINTN start = AddrOf(CommBuffer);
  // Rounds up to an 8-byte boundary: a start of 0x1003 skips 5 bytes, so a 13-byte buffer leaves
  // the minimum of 8 and a 12-byte one is dropped.
  const UINTN skipped = ((start + 7) & ~static_cast<UINTN>(7)) - start;
  if (bufferSize - skipped < 8) return EFI_SUCCESS;
  UINT8* request = static_cast<UINT8*>(CommBuffer) + skipped;
  driver->OutsideSmmRequest = true;
  const EFI_STATUS status = DispatchVariableRequest(*driver, request, bufferSize - skipped);
  driver->OutsideSmmRequest = false;
  CopyMem(request, &status, sizeof(status));
  return EFI_SUCCESS;
}

}  // namespace nvar
