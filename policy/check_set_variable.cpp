/*
 * Decides whether a write may go on, in two stages that begin to apply once ChecksLocked is set.
 * The variable's registered property is tested first, and a refusal there ends the check before a
 * handler runs. Then the handlers collected in Driver.Policy are called one after another until
 * one refuses. The request source matters in both stages: a trusted request passes a read-only
 * property and a handler's write protection, but no other refusal.
 */
#include "policy/check_set_variable.h"

#include "nvar/variable_attributes.h"
#include "policy/policy_module_state.h"
#include "policy/variable_properties.h"

namespace nvar {
namespace {

// An append of zero bytes adds nothing and is not a deletion.
bool IsDeletion(UINT32 Attributes, UINTN Size) {
  return Size == 0 && (Attributes & EFI_VARIABLE_APPEND_WRITE) == 0;
}

// The variable's property: read-only for untrusted requests, then the
// exact attribute set and the size range for writes that carry data and
// state attributes.
EFI_STATUS CheckProperty(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                         UINT32 Attributes, UINTN Size, UINT32 Source) {
  const VariableProperty* property = FindProperty(Driver, Name, VendorGuid, true);
  if (property == nullptr || property->Revision != VARIABLE_PROPERTY_REVISION) {
    return EFI_SUCCESS;
  }
  // Tested ahead of the deletion exit below, so an untrusted request cannot delete a read-only
  // variable either.
  if (Source != REQUEST_TRUSTED && (property->Flags & PROPERTY_READ_ONLY) != 0) {
    return EFI_WRITE_PROTECTED;
  }
  if (IsDeletion(Attributes, Size) || Attributes == 0) return EFI_SUCCESS;
  // Zero in the property means no demand on attributes. The append bit is masked out because it
  // describes the request, not the variable: with 0x7 required, 0x47 passes.
  if (property->Attributes != 0 &&
      (Attributes & ~EFI_VARIABLE_APPEND_WRITE) != property->Attributes) {
    return EFI_INVALID_PARAMETER;
  }
  // Size 0 gets this far only as an empty append, which the range must not refuse.
  if (Size != 0 && (Size < property->MinSize || Size > property->MaxSize)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The handlers in registration order; a trusted request overrides their
// EFI_WRITE_PROTECTED, never another refusal.
EFI_STATUS RunCheckHandlers(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                            UINT32 Attributes, UINTN Size, const void* Data, UINT32 Source) {
  if (Driver.Policy == nullptr) return EFI_SUCCESS;
  const GrowableArray<CheckHandlerEntry>& handlers = Driver.Policy->CheckHandlers;
  for (UINT32 i = 0; i < handlers.Count; ++i) {
    const CheckHandlerEntry& entry = handlers.Items[i];
    const EFI_STATUS status =
        entry.Internal != nullptr
            ? entry.Internal(Driver, Name, VendorGuid, Attributes, Size, Data)
            : entry.External(Name, VendorGuid, Attributes, Size, Data);
    if (!EFI_ERROR(status)) continue;
    // Goes on to the next handler instead of returning success, so a later one can still refuse
    // the trusted request.
    if (status == EFI_WRITE_PROTECTED && Source == REQUEST_TRUSTED) continue;
    return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CheckSetVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                            UINT32 Attributes, UINTN Size, const void* Data, UINT32 Source) {
  // Before the checks are locked no rule applies.
  if (!Driver.Flags.ChecksLocked) return EFI_SUCCESS;
  if (Name == nullptr || VendorGuid == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS property = CheckProperty(Driver, Name, VendorGuid, Attributes, Size, Source);
  if (EFI_ERROR(property)) return property;
  return RunCheckHandlers(Driver, Name, VendorGuid, Attributes, Size, Data, Source);
}

}  // namespace nvar
