/*
 * Sets the password protection's starting state: unlocked, no failures counted, enforcement on and
 * "Setup" not yet read.
 */
#include "platform/platform_state.h"

namespace nvar {

void PlatformStateInit(PlatformState* State) {
  State->PasswordProtection = PASSWORD_PROTECTION_UNREAD;
  State->PasswordLock = 0;
  State->SetupAccessGranted = 0;
  State->VerifyFailures = 0;
  State->LockControl[LOCK_CONTROL_ENFORCE] = 1;
  State->LockControl[LOCK_CONTROL_OVERRIDE] = 0;
  State->LockControlPublished = 0;
}

}  // namespace nvar
