// CheckHandlers registration and LockChecks, which closes registration and
// turns the write gate on.
#include "policy/check_handler.h"
#include "policy/policy_module.h"
#include "policy/policy_module_state.h"

namespace nvar {
namespace {

EFI_STATUS AppendHandler(DriverState& Driver, const CheckHandlerEntry& Entry) {
  // Tested before the module state, so a late caller gets EFI_ACCESS_DENIED even when
  // Driver.Policy is null.
  if (Driver.Flags.ChecksLocked) return EFI_ACCESS_DENIED;
  if (Driver.Policy == nullptr) return EFI_NOT_READY;
  return GrowableAppend(Driver, &Driver.Policy->CheckHandlers, Entry);
}

}  // namespace

EFI_STATUS AddCheckHandler(DriverState& Driver, VAR_CHECK_HANDLER Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  // RunCheckHandlers calls Internal whenever it is set and External otherwise, so the unused
  // member must be null.
  return AppendHandler(Driver, CheckHandlerEntry{nullptr, Handler});
}

EFI_STATUS AddDriverCheckHandler(DriverState& Driver, DriverCheckHandler Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  return AppendHandler(Driver, CheckHandlerEntry{Handler, nullptr});
}

EFI_STATUS LockChecks(DriverState& Driver) {
  // This one flag also makes CheckSetVariable start applying properties and handlers; a repeated
  // call changes nothing.
  Driver.Flags.ChecksLocked = true;
  return EFI_SUCCESS;
}

}  // namespace nvar
