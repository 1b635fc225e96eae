#include "store/name_hash.h"

#include "store/record_name.h"

namespace nvar {
namespace {

constexpr UINT32 kHashBasis = 2166136261u;
constexpr UINT32 kHashPrime = 16777619u;

UINT32 HashUnit(UINT32 H, UINT32 Unit) { return (H ^ Unit) * kHashPrime; }

UINT32 HashFinish(UINT32 H, const UINT8* Guid) {
  for (UINTN i = 0; i < sizeof(EFI_GUID); i += 4) {
    H = HashUnit(H, static_cast<UINT32>(Guid[i]) | (static_cast<UINT32>(Guid[i + 1]) << 8) |
                        (static_cast<UINT32>(Guid[i + 2]) << 16) |
                        (static_cast<UINT32>(Guid[i + 3]) << 24));
  }
  H ^= H >> 15;
  H *= 0x2C1B3C6Du;
  H ^= H >> 12;
  return H;
}

}  // namespace

UINT32 NameHash(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  UINT32 h = kHashBasis;
  for (const CHAR16* p = Name; *p != 0; ++p) h = HashUnit(h, *p);
  return HashFinish(h, reinterpret_cast<const UINT8*>(VendorGuid));
}

bool RecordNameHash(const NvarRecord* Record, const NvarStore* Store, UINT32* Hash) {
  UINTN characters = 0;
  if (!NvarMeasureName(Record, &characters, nullptr)) return false;
  const UINT8* guid = NvarRecordGuid(Record, Store);
  if (guid == nullptr) return false;
  UINT32 h = kHashBasis;
  for (UINTN i = 0; i < characters; ++i) h = HashUnit(h, NvarNameUnit(Record, i));
  *Hash = HashFinish(h, guid);
  return true;
}

}  // namespace nvar
