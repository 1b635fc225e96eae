/*
 * Decides whether a value may serve as PlatformLang. Its form is checked first, without touching
 * the store; then the list of codes is read with two GetVariable calls, one for its size and one
 * for its bytes, into a scratch slice that is released before returning. Failure to get the list
 * counts as acceptance, not as an error.
 */
#include "write/platform_lang_check.h"

#include "store/read_variable.h"
#include "support/memory.h"
#include "write/scratch_pool.h"

namespace nvar {
namespace {

constexpr UINT8 kCodeSeparator = ';';
constexpr UINTN kShortestCode = 3;  // two letters and the terminator

bool IsSingleCode(const UINT8* Value, UINTN Size) {
  if (Size < kShortestCode || Value[Size - 1] != 0) return false;
  for (UINTN i = 0; i + 1 < Size; ++i) {
    if (Value[i] == 0 || Value[i] == kCodeSeparator) return false;
  }
  return true;
}

// The first occurrence of Code (Length bytes) in Codes must end the string
// or a code: followed by 0, ";" or the end of the codes.
bool CodesList(const UINT8* Codes, UINTN CodesSize, const UINT8* Code, UINTN Length) {
  // Testing Length first keeps the unsigned CodesSize - Length from wrapping; with 6 bytes of
  // codes and a 2-byte code, at runs from 0 to 4.
  for (UINTN at = 0; Length <= CodesSize && at <= CodesSize - Length; ++at) {
    if (CompareMem(Codes + at, Code, Length) != 0) continue;
    const UINTN after = at + Length;
    return after == CodesSize || Codes[after] == 0 || Codes[after] == kCodeSeparator;
  }
  return false;
}

}  // namespace

EFI_STATUS CheckPlatformLang(DriverState& Driver, UINTN DataSize, const void* Data) {
  const UINT8* value = static_cast<const UINT8*>(Data);
  if (value == nullptr || !IsSingleCode(value, DataSize)) return EFI_INVALID_PARAMETER;

  UINTN codesSize = 0;
  if (GetVariable(Driver, u"PlatformLangCodes", &EFI_GLOBAL_VARIABLE, nullptr, &codesSize,
                  nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_SUCCESS;
  }
  if (DataSize > codesSize) return EFI_INVALID_PARAMETER;
  UINT8* codes = ScratchAcquire(Driver, codesSize);
  if (codes == nullptr) return EFI_SUCCESS;
  EFI_STATUS status = EFI_SUCCESS;
  UINTN readSize = codesSize;
  // DataSize - 1 leaves out the terminator, since inside the list a code may be followed by ";".
  if (GetVariable(Driver, u"PlatformLangCodes", &EFI_GLOBAL_VARIABLE, nullptr, &readSize, codes) ==
          EFI_SUCCESS &&
      !CodesList(codes, readSize, value, DataSize - 1)) {
    status = EFI_INVALID_PARAMETER;
  }
  ScratchRelease(Driver, codes);
  return status;
}

}  // namespace nvar
