// "NvLockMailbox": the setup engine's commands to the password lock, and
// the publication of LockControl to other SMM drivers.
#include "nvar/platform_guids.h"
#include "nvar/variable_attributes.h"
#include "platform/setup_password.h"

namespace nvar {
namespace {

// Reads four bytes unconditionally, so the caller must have checked the size first. The tag's
// terminating NUL is not compared.
bool TagIs(const UINT8* Data, const char (&Tag)[5]) {
  return Data[0] == static_cast<UINT8>(Tag[0]) && Data[1] == static_cast<UINT8>(Tag[1]) &&
         Data[2] == static_cast<UINT8>(Tag[2]) && Data[3] == static_cast<UINT8>(Tag[3]);
}

}  // namespace

EFI_STATUS RunMailboxCommand(DriverState& Driver, PlatformState& State, UINT32 Attributes,
                             UINTN DataSize, const void* Data) {
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 || Data == nullptr || DataSize < 4) {
    return EFI_ACCESS_DENIED;
  }
  const UINT8* bytes = static_cast<const UINT8*>(Data);
  if (TagIs(bytes, "ANV$")) {
    if (DataSize < 6) return EFI_ACCESS_DENIED;
    // Byte 5 selects the action. With 0, byte 4 becomes the lock value, so "ANV$" 01 00 sets the
    // lock; otherwise byte 4 is ignored and the lock is cleared only if no password is found.
    if (bytes[5] == 0) {
      State.PasswordLock = bytes[4];
    } else {
      RefreshPasswordLock(Driver);
    }
    return EFI_SUCCESS;
  }
  if (TagIs(bytes, "ANS$")) {
    if (DataSize < 5) return EFI_ACCESS_DENIED;
    State.SetupAccessGranted = bytes[4];
    return EFI_SUCCESS;
  }
  return EFI_ACCESS_DENIED;
}

// May be called repeatedly: the flag is set only after a successful install, so a failed attempt
// is retried on the next call.
void PublishLockControl(DriverState& Driver, PlatformState& State) {
  const EFI_SMM_SYSTEM_TABLE2* smst = Driver.Smst;
  if (State.LockControlPublished != 0 || smst == nullptr ||
      smst->SmmInstallConfigurationTable == nullptr) {
    return;
  }
  // The cast drops volatile for the service's parameter. The table is State's own array, so State
  // must stay in place once it is published.
  void* table = const_cast<UINT8*>(State.LockControl);
  if (!EFI_ERROR(smst->SmmInstallConfigurationTable(smst, &LOCK_CONTROL_TABLE_GUID, table,
                                                    sizeof(State.LockControl)))) {
    State.LockControlPublished = 1;
  }
}

}  // namespace nvar
