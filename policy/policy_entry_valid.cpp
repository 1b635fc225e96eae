// PolicyIsValid: the shape rules every registered entry meets. Entries come
// from outside, so only characters that lie wholly inside the entry are
// examined, and the entry may have any alignment.
#include "policy/policy_engine.h"
#include "support/checked_math.h"
#include "support/little_endian.h"

namespace nvar {
namespace {

constexpr CHAR16 kWildcard = u'#';

// Offset of the first 0 character at or after Offset among the whole
// characters inside [0, Size); false when there is none.
bool FindTerminator(const UINT8* Entry, UINTN Size, UINTN Offset, UINTN* At) {
  for (UINTN o = Offset; o + 2 <= Size; o += 2) {
    if (LoadLe16(Entry + o) == 0) {
      *At = o;
      return true;
    }
  }
  return false;
}

UINTN CountWildcards(const UINT8* Entry, UINTN From, UINTN To) {
  UINTN count = 0;
  for (UINTN o = From; o + 2 <= To; o += 2) {
    if (LoadLe16(Entry + o) == kWildcard) ++count;
  }
  return count;
}

// For LOCK_NONE, LOCK_ALWAYS and LOCK_IF_EXISTS the name follows the header
// directly; for LOCK_BY_STATE it follows the state name's terminator.
bool NameOffsetFits(const UINT8* Entry, UINTN Size, UINT8 LockType, UINTN NameOffset) {
  if (LockType != LOCK_BY_STATE) return NameOffset == sizeof(PolicyEntry);
  if (POLICY_STATE_NAME_OFFSET >= Size) return false;
  UINTN terminator = 0;
  if (!FindTerminator(Entry, Size, POLICY_STATE_NAME_OFFSET, &terminator)) return false;
  return NameOffset == terminator + 2;
}

// No name at all, or a name whose terminator ends exactly at the entry's
// end, with at most 255 wildcards.
bool NameFits(const UINT8* Entry, UINTN Size, UINTN NameOffset) {
  if (NameOffset == Size) return true;
  if (NameOffset > Size) return false;
  UINTN terminator = 0;
  if (!FindTerminator(Entry, Size, NameOffset, &terminator)) return false;
  if (terminator + 2 != Size) return false;
  return CountWildcards(Entry, NameOffset, terminator) <= POLICY_MAX_WILDCARDS;
}

}  // namespace

bool PolicyIsValid(const void* Entry) {
  if (Entry == nullptr) return false;
  const UINT8* entry = static_cast<const UINT8*>(Entry);
  const UINTN size = LoadLe16(entry + POLICY_SIZE_AT);
  if (size < sizeof(PolicyEntry)) return false;
  if (LoadLe32(entry + POLICY_VERSION_AT) != POLICY_ENTRY_REVISION) return false;
  UINTN end = 0;
  if (!CheckedAdd(AddrOf(entry), size, &end)) return false;
  if (LoadLe32(entry + POLICY_MAX_SIZE_AT) == 0) return false;
  const UINT8 lockType = entry[POLICY_LOCK_TYPE_AT];
  if (lockType > LOCK_BY_STATE) return false;
  const UINTN nameOffset = LoadLe16(entry + POLICY_NAME_OFFSET_AT);
  if (!NameOffsetFits(entry, size, lockType, nameOffset)) return false;
  return NameFits(entry, size, nameOffset);
}

}  // namespace nvar
