// The setup-password hook: the first word on every SetVariable.
#include "nvar/platform_guids.h"
#include "platform/setup_password.h"
#include "store/read_variable.h"
#include "support/memory.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

// Reads the option byte of "Setup" until "Setup" is readable. True when
// the protection is on for this call (also while "Setup" cannot be read).
// Only the option byte is used, and only after a successful read: a
// "Setup" that ends before it reads as 0, as its zeroed tail would, so the
// buffer needs no clearing (this runs on every write while "Setup" is
// missing).
bool ProtectionOn(DriverState& Driver, PlatformState& State) {
  if (State.PasswordProtection == PASSWORD_PROTECTION_UNREAD) {
    UINT8 setup[kSetupReadSize];
    UINTN size = sizeof(setup);
    if (ReadVariable(Driver, u"Setup", &SETUP_VARIABLE_GUID, nullptr, &size, setup) ==
        EFI_SUCCESS) {
      State.PasswordProtection =
          size > kPasswordProtectionOffset ? setup[kPasswordProtectionOffset] : 0;
    }
  }
  return State.PasswordProtection != 0;
}

bool IsMailbox(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return GuidEqual(VendorGuid, &NV_LOCK_MAILBOX_GUID) && StrCmp(Name, u"NvLockMailbox") == 0;
}

EFI_STATUS AskPasswordCommandHandlers(DriverState& Driver, const CHAR16* Name,
                                      const EFI_GUID* VendorGuid, UINT32 Attributes,
                                      UINTN DataSize, const void* Data) {
  EFI_STATUS status = EFI_UNSUPPORTED;
  for (const SetVariableHook* handler = PasswordCommandHandlers;
       *handler != nullptr && status == EFI_UNSUPPORTED; ++handler) {
    status = (*handler)(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  }
  return status;
}

}  // namespace

const SetVariableHook PasswordCommandHandlers[] = {
    VerifyPasswordCommand,
    nullptr,
};

bool IsPasswordCheckCommand(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return GuidEqual(VendorGuid, &SETUP_PASSWORD_COMMAND_GUID) &&
         (StrCmp(Name, u"$SETUPPASSWD") == 0 || StrCmp(Name, u"$SETUPPASSWDANY") == 0);
}

bool FromOperatingSystem(const DriverState& Driver) {
  return Driver.OutsideSmmRequest &&
         (Driver.Flags.ExitBootServicesSeen || Driver.Flags.AtRuntime);
}

bool IsPasswordSubstitutionVariable(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return (GuidEqual(VendorGuid, &DREM_PSW_FLAG_TABLE_GUID) &&
          StrCmp(Name, u"DREMPSWFlagTable") == 0) ||
         (GuidEqual(VendorGuid, &SAVE_KOVBRX_SETUP_GUID) && StrCmp(Name, u"SaveKOVBRXSetup") == 0);
}

bool IsPasswordSetCommand(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return GuidEqual(VendorGuid, &SETUP_PASSWORD_COMMAND_GUID) &&
         (StrCmp(Name, u"$SETADMINPASSWD") == 0 || StrCmp(Name, u"$SETUSERPASSWD") == 0);
}

EFI_STATUS SetupPasswordHook(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data) {
  PlatformState* state = Driver.Platform;
  if (state == nullptr || Name == nullptr || VendorGuid == nullptr) return EFI_UNSUPPORTED;
  if (!ProtectionOn(Driver, *state)) {
    const bool command =
        IsPasswordCheckCommand(Name, VendorGuid) || IsPasswordSetCommand(Name, VendorGuid);
    return command ? EFI_NOT_STARTED : EFI_UNSUPPORTED;
  }
  const bool mailbox = IsMailbox(Name, VendorGuid);
  if (FromOperatingSystem(Driver)) {
    // The mailbox and the password commands are the setup engine's: the
    // operating system gets the same refusal whatever it sends, so it can
    // neither lift the lock nor ask whether a guess is right.
    if (mailbox || IsPasswordCheckCommand(Name, VendorGuid) ||
        IsPasswordSetCommand(Name, VendorGuid)) {
      return EFI_ACCESS_DENIED;
    }
    // What the next boot's "KOVBRXSetup" reads are served from.
    if (IsPasswordSubstitutionVariable(Name, VendorGuid) && PasswordInstalled(Driver)) {
      return EFI_WRITE_PROTECTED;
    }
  }
  if (mailbox) return RunMailboxCommand(Driver, *state, Attributes, DataSize, Data);
  PublishLockControl(Driver, *state);
  const EFI_STATUS command =
      AskPasswordCommandHandlers(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  if (command != EFI_UNSUPPORTED) return command;

  const bool locked = state->LockControl[LOCK_CONTROL_ENFORCE] != 0 && state->PasswordLock != 0;
  const bool granted =
      state->LockControl[LOCK_CONTROL_OVERRIDE] != 0 || state->SetupAccessGranted != 0;
  if (IsPasswordSetCommand(Name, VendorGuid)) return PASSWORD_COMMAND_TAKEN;
  // Not effective: every write passes on, protected setup variable or not.
  const bool effective = Driver.Flags.ProtectionArmed && locked && !granted;
  if (!effective) return EFI_UNSUPPORTED;
  if (IsProtectedSetupVariable(Name, VendorGuid)) return EFI_SECURITY_VIOLATION;
  const EFI_STATUS filter = LockedWriteFilter(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  return EFI_ERROR(filter) ? EFI_SECURITY_VIOLATION : EFI_UNSUPPORTED;
}

}  // namespace nvar
