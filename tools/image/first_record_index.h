// FirstRecordIndex: for every variable name and GUID found in up to three
// stores, the first record in address order that a walk of each store
// finds for it (the record NvarFindInStore answers), so that a question
// about a variable costs one probe instead of a walk.
//
// Invariant: the table is open-addressed with linear probing over a power
// of two slots, at most half of them used. Every used slot holds the hash
// (store/name_hash.h) of one key and, per store, the first record of that
// key or null; at least one of them is set, and all of them name the same
// key (NvarSameQueryName). A key sits in the first slot on its probe path
// from its hash that is free or holds it; no two slots hold the same key.
// The index refers to the records in place: the stores' bytes must stay
// as they are while it is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar::tool {

class FirstRecordIndex {
 public:
  static constexpr size_t kStores = 3;
  using Firsts = std::array<NvarRecord*, kStores>;

  // Adds every variable of Store as store number Slot (0 .. kStores - 1,
  // each added once), walking it in address order; a record whose name does
  // not end inside it or whose GUID cannot be read matches no query and is
  // left out. Store must stay where it is while the index is used.
  void AddStore(const NvarStore& Store, size_t Slot);
  // The first records of the variable (the query's name ends at its first
  // 0 unit, as the name match reads it), or null when no store holds it.
  const Firsts* Find(const CHAR16* Name, const EFI_GUID& Guid) const;

 private:
  struct Entry {
    Firsts First{};
    UINT32 Hash = 0;
    bool Used = false;
  };
  static size_t KeySlot(const Entry& E);
  bool SameKey(const Entry& E, const NvarRecord* Record, const NvarStore& Store) const;
  bool Matches(const Entry& E, const CHAR16* Name, const EFI_GUID& Guid) const;
  void Grow();

  std::vector<Entry> slots_;
  size_t used_ = 0;
  std::array<const NvarStore*, kStores> stores_{};
};

}  // namespace nvar::tool
