// Password verification against the scrambled fields of "KOVBRXSetup".
#include "nvar/platform_guids.h"
#include "platform/companion_read.h"
#include "platform/platform_settings.h"
#include "platform/setup_password.h"
#include "store/read_variable.h"
#include "support/memory.h"
#include "support/secret_memory.h"

namespace nvar {
namespace {

// The stored fields into Out (zeroed first, so a short variable reads as
// zero-padded); false when the variable cannot be read.
bool ReadPasswordFields(DriverState& Driver, UINT8 Out[kKovbrxSetupSize]) {
  return ReadCompanion(Driver, u"KOVBRXSetup", KOVBRX_SETUP_GUID, nullptr, Out,
                       kKovbrxSetupSize) == EFI_SUCCESS;
}

// ORs every byte together instead of stopping at the first non-zero one, so the running time does
// not show where the data begin. A Length of 0 counts as all zero.
bool AllZero(const UINT8* Bytes, UINTN Length) {
  UINT8 any = 0;
  for (UINTN i = 0; i < Length; ++i) any |= Bytes[i];
  return any == 0;
}

// Looks at both password fields in one pass, so they must lie side by side at the start of Fields.
// One non-zero byte in either means a password is installed.
bool NoPasswordInstalled(const UINT8 Fields[kKovbrxSetupSize]) {
  return AllZero(Fields, 2 * kPasswordFieldSize);
}

// The saved copy holds password fields (whether or not the substitution is
// on now: the flag table may turn it on).
bool SavedCopyHoldsPassword(DriverState& Driver) {
  UINT8 saved[kSavedSetupSize];
  const bool holds = ReadCompanion(Driver, u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, nullptr,
                                   saved, sizeof(saved)) == EFI_SUCCESS &&
                     !NoPasswordInstalled(saved + kSavedSetupAt);
  WipeSecret(saved, sizeof(saved));
  return holds;
}

UINT8 CompareWithFields(const UINT8* Candidate, UINTN CandidateSize,
                        const UINT8 Fields[kKovbrxSetupSize]) {
  UINTN length = CandidateSize;
  // One trailing UCS-2 NUL is dropped before the length is judged: 8 bytes holding three
  // characters and a NUL become 6 and are compared, while 6 bytes holding two characters and a NUL
  // become 4 and never match.
  if (length >= 2 && Candidate[length - 2] == 0 && Candidate[length - 1] == 0) length -= 2;
  if (length < 6 || length > kPasswordFieldSize) return PASSWORD_NO_MATCH;
  UINT8 scrambled[kPasswordFieldSize];
  ScramblePassword(Candidate, length, scrambled);
  // Both comparisons run in full whatever the first one found.
  const bool admin = SecretEqual(scrambled, Fields + kAdminPasswordField, kPasswordFieldSize);
  const bool user = SecretEqual(scrambled, Fields + kUserPasswordField, kPasswordFieldSize);
  WipeSecret(scrambled, sizeof(scrambled));
  if (admin) return PASSWORD_ADMIN_MATCH;
  if (user) return PASSWORD_USER_MATCH;
  return PASSWORD_NO_MATCH;
}

}  // namespace

// The mask also covers the zero padding, so a short password still fills the whole field. With
// factor 0x5A3C, character 1 uses mask 0x5A3C, turning the bytes 61 00 into 5D 5A; character 3
// uses 0x10EB4 cut to 0x0EB4.
void ScramblePassword(const UINT8* Candidate, UINTN Length, UINT8 Out[kPasswordFieldSize]) {
  ZeroMem(Out, kPasswordFieldSize);
  CopyMem(Out, Candidate, Length <= kPasswordFieldSize ? Length : kPasswordFieldSize);
  for (UINTN i = 1; i <= kPasswordChars; ++i) {
    const UINT16 mask = static_cast<UINT16>(i * kPasswordScrambleFactor);
    Out[2 * (i - 1)] ^= static_cast<UINT8>(mask);
    Out[2 * (i - 1) + 1] ^= static_cast<UINT8>(mask >> 8);
  }
}

// PASSWORD_NONE_INSTALLED also stands for a null Candidate or unreadable fields, so callers must
// not take it as proof that the candidate was accepted.
UINT8 CheckPassword(DriverState& Driver, const void* Candidate, UINTN CandidateSize) {
  UINT8 fields[kKovbrxSetupSize];
  UINT8 result = PASSWORD_NONE_INSTALLED;
  if (ReadPasswordFields(Driver, fields) && !NoPasswordInstalled(fields) && Candidate != nullptr) {
    result = CompareWithFields(static_cast<const UINT8*>(Candidate), CandidateSize, fields);
  }
  WipeSecret(fields, sizeof(fields));
  return result;
}

bool PasswordInstalled(DriverState& Driver) {
  UINT8 fields[kKovbrxSetupSize];
  const bool stored = ReadPasswordFields(Driver, fields) && !NoPasswordInstalled(fields);
  WipeSecret(fields, sizeof(fields));
  return stored || SavedCopyHoldsPassword(Driver);
}

// Can only clear the lock: with a password installed, PasswordLock keeps the value it had.
void RefreshPasswordLock(DriverState& Driver) {
  if (Driver.Platform == nullptr) return;
  UINT8 fields[kKovbrxSetupSize];
  if (!ReadPasswordFields(Driver, fields) || NoPasswordInstalled(fields)) {
    Driver.Platform->PasswordLock = 0;
  }
  WipeSecret(fields, sizeof(fields));
}

EFI_STATUS VerifyPasswordCommand(DriverState& Driver, const CHAR16* Name,
                                 const EFI_GUID* VendorGuid, UINT32 /*Attributes*/,
                                 UINTN DataSize, const void* Data) {
  if (Driver.Platform == nullptr || !IsPasswordCheckCommand(Name, VendorGuid)) {
    return EFI_UNSUPPORTED;
  }
  PlatformState& state = *Driver.Platform;
  if (state.VerifyFailures >= kMaxVerifyFailures) return EFI_ACCESS_DENIED;
  switch (CheckPassword(Driver, Data, DataSize)) {
    case PASSWORD_NONE_INSTALLED:
      if (Data != nullptr && DataSize == sizeof(kEmptyPasswordValue) &&
          SecretEqual(Data, kEmptyPasswordValue, sizeof(kEmptyPasswordValue))) {
        state.VerifyFailures = 0;
        state.PasswordLock = 0;
        return PASSWORD_COMMAND_TAKEN;
      }
      state.PasswordLock = 1;
      return EFI_NOT_READY;
    case PASSWORD_NO_MATCH:
      // Every wrong guess counts, locked or not: only a right password
      // resets the count, so no mailbox command can buy more guesses.
      state.VerifyFailures = static_cast<UINT16>(state.VerifyFailures + 1);
      state.PasswordLock = 1;
      return EFI_SECURITY_VIOLATION;
    default:
      state.VerifyFailures = 0;
      state.PasswordLock = 0;
      return PASSWORD_COMMAND_TAKEN;
  }
}

}  // namespace nvar
