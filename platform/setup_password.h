// The setup-password protection: the password command variables, the
// "NvLockMailbox" commands of the setup engine, and the lock on the
// board's setup variables while an installed password is not verified.
#pragma once

#include "nvar/driver_state.h"
#include "platform/platform_state.h"

namespace nvar {

// Results of CheckPassword.
inline constexpr UINT8 PASSWORD_NONE_INSTALLED = 0;
inline constexpr UINT8 PASSWORD_USER_MATCH = 1;
inline constexpr UINT8 PASSWORD_ADMIN_MATCH = 2;
inline constexpr UINT8 PASSWORD_NO_MATCH = 3;

// "KOVBRXSetup" as read here: the user field, the administrator field
// (each 20 scrambled UCS-2 characters, all zero = none), one more byte.
inline constexpr UINTN kPasswordChars = 20;
inline constexpr UINTN kPasswordFieldSize = kPasswordChars * 2;
inline constexpr UINTN kUserPasswordField = 0;
inline constexpr UINTN kAdminPasswordField = kPasswordFieldSize;
inline constexpr UINTN kKovbrxSetupSize = 2 * kPasswordFieldSize + 1;
// "SaveKOVBRXSetup": 163 bytes, the "KOVBRXSetup" it stands for from byte 1.
inline constexpr UINTN kSavedSetupSize = 163;
inline constexpr UINTN kSavedSetupAt = 1;

// Position 1 of SetVariableHooks.
EFI_STATUS SetupPasswordHook(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data);

// The password-command handlers, asked in order until one answers other
// than EFI_UNSUPPORTED. Null-terminated.
extern const SetVariableHook PasswordCommandHandlers[];
// "$SETUPPASSWD" / "$SETUPPASSWDANY": verifies the candidate in Data.
EFI_STATUS VerifyPasswordCommand(DriverState& Driver, const CHAR16* Name,
                                 const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                 const void* Data);

// One of the PASSWORD_* results. Only the scrambled candidate is compared
// with the stored fields, in time independent of the bytes.
UINT8 CheckPassword(DriverState& Driver, const void* Candidate, UINTN CandidateSize);
// PasswordLock = 0 when "KOVBRXSetup" is unreadable or holds no password.
void RefreshPasswordLock(DriverState& Driver);
// The scrambled form of a candidate of Length bytes (at most 40) into
// Out, zero-padded to 20 characters.
void ScramblePassword(const UINT8* Candidate, UINTN Length, UINT8 Out[kPasswordFieldSize]);

// The rule for variables outside ProtectedSetupVariables while the lock
// is effective: EFI_SUCCESS allows the write.
EFI_STATUS LockedWriteFilter(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data);
bool IsProtectedSetupVariable(const CHAR16* Name, const EFI_GUID* VendorGuid);

// "NvLockMailbox": executes the command in Data (nothing is stored).
EFI_STATUS RunMailboxCommand(DriverState& Driver, PlatformState& State, UINT32 Attributes,
                             UINTN DataSize, const void* Data);
// Publishes LockControl once through SmmInstallConfigurationTable.
void PublishLockControl(DriverState& Driver, PlatformState& State);

// The request comes from outside SMM after the end of boot services: from
// the operating system. The setup engine runs before; nothing the operating
// system sends may reach the password protection's state or learn whether
// a candidate is right.
bool FromOperatingSystem(const DriverState& Driver);
// A password field of the stored "KOVBRXSetup", or of the saved copy the
// "KOVBRXSetup" substitution serves, is not all zero.
bool PasswordInstalled(DriverState& Driver);
// The variables that feed the "KOVBRXSetup" substitution: "DREMPSWFlagTable"
// and "SaveKOVBRXSetup" under their GUIDs.
bool IsPasswordSubstitutionVariable(const CHAR16* Name, const EFI_GUID* VendorGuid);

bool IsPasswordCheckCommand(const CHAR16* Name, const EFI_GUID* VendorGuid);
bool IsPasswordSetCommand(const CHAR16* Name, const EFI_GUID* VendorGuid);

}  // namespace nvar
