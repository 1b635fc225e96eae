// Random store images of the kinds real and damaged stores hold, laid out
// byte by byte with the fixture builder: numbered names in both forms over
// a few or many vendors, update chains, deletions, inline GUIDs, more GUIDs
// than the table takes, authenticated and hardware-error variables,
// records with an erased signature, names without a terminator, empty
// names. The shape adds what a test also needs to meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::test {

struct RandomStoreShape {
  size_t Size = 4096;
  size_t RecordsOffset = 0;
  bool ManyGuids = false;        // 400 names over 400 vendors instead of 40 over 4
  bool Junk = false;             // junk bytes between records
  bool CutLinks = false;         // links cut short, and updates left unlinked
  unsigned InlineOneIn = 5;      // one record in this many has an inline GUID
  // The GuidTable holding a GUID twice with records naming either entry or
  // one past those in use; otherwise, rarely, an index without an entry.
  bool TwinGuidEntries = true;
  bool EveryTrailer = false;     // every trailer kind, not only the time-based one
  bool FlagOverrides = false;    // random flag bytes on some records
};

// The vendor and name of variable N of a random store.
EFI_GUID RandomStoreGuid(unsigned N);
std::u16string RandomStoreName(unsigned N, bool Wide);

std::vector<uint8_t> RandomStoreImage(std::mt19937& Random, const RandomStoreShape& Shape);

// A store with every kind of damage a walk or a copy must carry or leave
// behind: junk between records, links cut short, inline GUIDs one record
// in eight, every trailer kind, random flag bytes.
RandomStoreShape DamagedStoreShape(size_t Size, size_t RecordsOffset = 0, bool ManyGuids = false);

}  // namespace nvar::test
