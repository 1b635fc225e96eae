#include "nvar/variable_guids.h"
#include "smm/set_variable_entry.h"
#include "smm/set_variable_mirrored.h"
#include "support/memory.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

constexpr UINTN kMorKeySize = sizeof(MorLockState::Key);

// Values of "MemoryOverwriteRequestControlLock".
constexpr UINT8 kLockOpen = 0;
constexpr UINT8 kLockLocked = 1;
constexpr UINT8 kLockWithKey = 2;

// Bits of "MemoryOverwriteRequestControl".
constexpr UINT8 kClearMemory = 0x01;
constexpr UINT8 kDisableAutoDetect = 0x10;

bool Names(const CHAR16* Name, const EFI_GUID* VendorGuid, const CHAR16* Expected,
           const EFI_GUID& ExpectedGuid) {
  return GuidEqual(VendorGuid, &ExpectedGuid) && StrCmp(Name, Expected) == 0;
}

bool KeyIsSet(const MorLockState& Mor) {
  for (UINT8 b : Mor.Key) {
    if (b != 0) return true;
  }
  return false;
}

void ClearKey(MorLockState& Mor) { ZeroMem(Mor.Key, kMorKeySize); }

// Stores the lock variable as one state byte; the key itself never reaches
// a store. The write bypasses the MOR rules.
EFI_STATUS WriteLockState(DriverState& Driver, UINT8 Value) {
  return SetVariableMirrored(Driver, u"MemoryOverwriteRequestControlLock",
                             &MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID, kMorAttributes,
                             sizeof(Value), &Value);
}

EFI_STATUS WhileLocked(DriverState& Driver, UINTN DataSize, const UINT8* Data) {
  MorLockState& mor = Driver.Mor;
  if (DataSize != kMorKeySize || !KeyIsSet(mor)) return EFI_ACCESS_DENIED;
  const bool match = CompareMem(Data, mor.Key, kMorKeySize) == 0;
  // One attempt per key: a wrong key is forgotten, so the lock stays until
  // reset.
  ClearKey(mor);
  if (match) {
    mor.Locked = false;
    return WriteLockState(Driver, kLockOpen);
  }
  WriteLockState(Driver, kLockLocked);
  return EFI_ACCESS_DENIED;
}

EFI_STATUS WhileOpen(DriverState& Driver, UINTN DataSize, const UINT8* Data) {
  MorLockState& mor = Driver.Mor;
  if (DataSize == kMorKeySize) {
    mor.Locked = true;
    CopyMem(mor.Key, Data, kMorKeySize);
    return WriteLockState(Driver, kLockWithKey);
  }
  // One byte: 0 and 1 are written as they are.
  if (Data[0] == kLockOpen) return EFI_UNSUPPORTED;
  if (Data[0] == kLockLocked) {
    mor.Locked = true;
    return EFI_UNSUPPORTED;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS LockVariableRules(DriverState& Driver, UINT32 Attributes, UINTN DataSize,
                             const void* Data) {
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  // The lock variable cannot be deleted.
  if (Attributes == 0 || DataSize == 0 || Data == nullptr) return EFI_WRITE_PROTECTED;
  if (Attributes != kMorAttributes || (DataSize != 1 && DataSize != kMorKeySize)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* bytes = static_cast<const UINT8*>(Data);
  return Driver.Mor.Locked ? WhileLocked(Driver, DataSize, bytes)
                           : WhileOpen(Driver, DataSize, bytes);
}

EFI_STATUS ControlVariableRules(const DriverState& Driver, UINT32 Attributes, UINTN DataSize,
                                const void* Data) {
  // Exactly one byte with the MOR attributes, so it cannot be deleted
  // either. A size of 1 without data is refused too rather than read.
  if (Attributes != kMorAttributes || DataSize != 1 || Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 value = *static_cast<const UINT8*>(Data);
  if ((value & ~(kClearMemory | kDisableAutoDetect)) != 0 || value == kDisableAutoDetect) {
    return EFI_INVALID_PARAMETER;
  }
  return Driver.Mor.Locked ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS MorRules(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                    UINT32 Attributes, UINTN DataSize, const void* Data) {
  if (Name == nullptr || VendorGuid == nullptr) return EFI_UNSUPPORTED;
  const bool lock = Names(Name, VendorGuid, u"MemoryOverwriteRequestControlLock",
                          MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID);
  if (!Driver.Flags.MorLockActive) {
    // Before the rules are active a key-sized value would be stored as
    // plain data and stay on flash, readable to anyone who reads the part,
    // as an old record after ready-to-lock rewrites the variable: a key
    // never reaches a store.
    if (lock && DataSize == kMorKeySize && Attributes != 0) return EFI_INVALID_PARAMETER;
    return EFI_UNSUPPORTED;
  }
  if (lock) return LockVariableRules(Driver, Attributes, DataSize, Data);
  if (Names(Name, VendorGuid, u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID)) {
    return ControlVariableRules(Driver, Attributes, DataSize, Data);
  }
  return EFI_UNSUPPORTED;
}

}  // namespace nvar
