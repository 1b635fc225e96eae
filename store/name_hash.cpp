/*
 * Hashes a variable's name and GUID to 32 bits, either from a caller's zero-terminated string or
 * from a stored record. Both paths must feed Mix the same words and Finish the same unit count, or
 * a lookup would search the wrong chain.
 */
#include "store/name_hash.h"

#include "store/record_name.h"
#include "support/little_endian.h"

namespace nvar {
namespace {

// The name is taken four UCS-2 units at a time, packed into 64 bits (the
// last group padded with zero units, which no name holds), then the GUID's
// two halves and the unit count: one multiply per group.
constexpr UINT64 kMultiplier = 0x9E3779B97F4A7C15ull;

UINT64 Mix(UINT64 H, UINT64 Word) {
  H = (H ^ Word) * kMultiplier;
  // The multiply carries differences only upwards; the shift brings them back to the low bits.
  return H ^ (H >> 29);
}

UINT32 Finish(UINT64 H, const UINT8* Guid, UINTN Units) {
  H = Mix(H, LoadLe64(Guid));
  H = Mix(H, LoadLe64(Guid + 8) ^ Units);
  H ^= H >> 32;
  return static_cast<UINT32>(H);
}

UINT64 PackUnits(UINT64 A, UINT64 B, UINT64 C, UINT64 D) {
  return A | (B << 16) | (C << 32) | (D << 48);
}

}  // namespace

// Each unit is read only if the one before is not zero, so nothing behind the terminator is
// touched. Five units make one full group, then one padded with three zeros, and n ends at 5.
UINT32 NameHash(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  UINT64 h = 0;
  UINTN n = 0;
  for (;; n += 4) {
    const UINT64 a = Name[n];
    if (a == 0) break;
    const UINT64 b = Name[n + 1];
    const UINT64 c = b != 0 ? Name[n + 2] : 0;
    const UINT64 d = c != 0 ? Name[n + 3] : 0;
    h = Mix(h, PackUnits(a, b, c, d));
    if (d == 0) {
      n += b == 0 ? 1 : c == 0 ? 2 : 3;
      return Finish(h, reinterpret_cast<const UINT8*>(VendorGuid), n);
    }
  }
  return Finish(h, reinterpret_cast<const UINT8*>(VendorGuid), n);
}

// Characters must exclude the terminator to match NameHash. On false, Hash is left unwritten.
bool RecordNameHash(const NvarRecord* Record, const NvarStore* Store, UINTN Characters,
                    UINT32* Hash) {
  const UINT8* guid = NvarRecordGuid(Record, Store);
  if (guid == nullptr) return false;
  const UINT8* name = NvarNameBytes(Record);
  const bool ascii = NvarNameIsAscii(Record);
  UINT64 h = 0;
  UINTN i = 0;
  for (; i + 4 <= Characters; i += 4) {
    // ASCII bytes are widened to units, so both name forms hash alike.
    const UINT64 word = ascii ? PackUnits(name[i], name[i + 1], name[i + 2], name[i + 3])
                              : LoadLe64(name + 2 * i);
    h = Mix(h, word);
  }
  if (i < Characters) {
    UINT64 units[4] = {0, 0, 0, 0};
    for (UINTN k = 0; i + k < Characters; ++k) units[k] = NvarNameUnit(Record, i + k);
    h = Mix(h, PackUnits(units[0], units[1], units[2], units[3]));
  }
  *Hash = Finish(h, guid, Characters);
  return true;
}

bool RecordNameHash(const NvarRecord* Record, const NvarStore* Store, UINT32* Hash) {
  UINTN characters = 0;
  if (!NvarMeasureName(Record, &characters, nullptr)) return false;
  return RecordNameHash(Record, Store, characters, Hash);
}

}  // namespace nvar
