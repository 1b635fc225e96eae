// PlatformState: the setup-password protection's state, one per driver,
// in SMRAM next to the DriverState. All of it starts afresh at every boot.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// PasswordProtection before "Setup" has been read.
inline constexpr UINT8 PASSWORD_PROTECTION_UNREAD = 0xFF;
// Offset of the option byte in "Setup" and the room "Setup" is read into.
inline constexpr UINTN kPasswordProtectionOffset = 3285;
inline constexpr UINTN kSetupReadSize = 3460;
// Verification is refused after this many failures in a row while locked.
inline constexpr UINT16 kMaxVerifyFailures = 3;

// Indices into LockControl.
inline constexpr UINTN LOCK_CONTROL_ENFORCE = 0;
inline constexpr UINTN LOCK_CONTROL_OVERRIDE = 1;

struct PlatformState {
  // The option byte of "Setup"; 0 = protection off.
  UINT8 PasswordProtection;
  // 1 = a password is installed and has not been verified.
  UINT8 PasswordLock;
  // Set by the "ANS$" mailbox command; non-zero lifts the lock.
  UINT8 SetupAccessGranted;
  UINT16 VerifyFailures;
  // Published to other SMM drivers, which may change the bytes at any
  // time: EnforceLock (the lock applies only when non-zero), then
  // OverrideLock (non-zero lifts the lock). Read afresh at every request.
  volatile UINT8 LockControl[2];
  UINT8 LockControlPublished;
};

void PlatformStateInit(PlatformState* State);

}  // namespace nvar
