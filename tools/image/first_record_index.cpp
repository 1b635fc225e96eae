/*
 * Walks each store once and files its records in a hash table by name and GUID, so that a later
 * query hashes its key and probes instead of walking. A probe compares hashes first and only then
 * the names, read in place through the store pointers kept by slot number. Record and query
 * therefore meet only while RecordNameHash and NameHash agree on a key.
 */
#include "tools/image/first_record_index.h"

#include "store/name_hash.h"
#include "store/record_name.h"
#include "store/store_ops.h"

namespace nvar::tool {
namespace {

constexpr size_t kFirstSlots = 256;

}  // namespace

// An entry's key is that of any record it holds: all of them name it.
size_t FirstRecordIndex::KeySlot(const Entry& E) {
  // The last slot is returned untested: a used entry has at least one record set.
  size_t i = 0;
  while (i + 1 < kStores && E.First[i] == nullptr) ++i;
  return i;
}

bool FirstRecordIndex::SameKey(const Entry& E, const NvarRecord* Record, const NvarStore& Store) const {
  const size_t k = KeySlot(E);
  return NvarSameQueryName(E.First[k], stores_[k], Record, &Store);
}

bool FirstRecordIndex::Matches(const Entry& E, const CHAR16* Name, const EFI_GUID& Guid) const {
  const size_t k = KeySlot(E);
  UINTN nameSize = 0;
  return NvarMatchName(E.First[k], Name, &Guid, stores_[k], &nameSize);
}

void FirstRecordIndex::Grow() {
  std::vector<Entry> old = std::move(slots_);
  slots_.assign(old.empty() ? kFirstSlots : 2 * old.size(), Entry{});
  const size_t mask = slots_.size() - 1;
  for (const Entry& e : old) {
    if (!e.Used) continue;
    // Old entries hold distinct keys, so the saved hash is enough to place them and no name is
    // compared.
    size_t i = e.Hash & mask;
    while (slots_[i].Used) i = (i + 1) & mask;
    slots_[i] = e;
  }
}

void FirstRecordIndex::AddStore(const NvarStore& Store, size_t Slot) {
  stores_[Slot] = &Store;
  for (NvarRecord* r = NvarFirstVariable(&Store); r != nullptr; r = NvarNextVariable(r, &Store)) {
    UINTN characters = 0;
    UINT32 hash = 0;
    if (!NvarMeasureName(r, &characters, nullptr) || !RecordNameHash(r, &Store, characters, &hash)) {
      continue;
    }
    // Growing first guarantees a free slot, which ends every probe. With 256 slots, 128 used
    // entries make 2 * 129 exceed 256, and the table doubles.
    if (2 * (used_ + 1) > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
      Entry& e = slots_[i];
      if (!e.Used) {
        e.Used = true;
        e.Hash = hash;
        ++used_;
        break;
      }
      if (e.Hash == hash && SameKey(e, r, Store)) break;
    }
    // Later duplicates within the same store leave the first record in place.
    if (slots_[i].First[Slot] == nullptr) slots_[i].First[Slot] = r;
  }
}

const FirstRecordIndex::Firsts* FirstRecordIndex::Find(const CHAR16* Name, const EFI_GUID& Guid) const {
  // With no slots the mask would wrap to all ones and the probe would read outside the table.
  if (slots_.empty()) return nullptr;
  const UINT32 hash = NameHash(Name, &Guid);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i].Used; i = (i + 1) & mask) {
    const Entry& e = slots_[i];
    if (e.Hash == hash && Matches(e, Name, Guid)) return &e.First;
  }
  return nullptr;
}

}  // namespace nvar::tool
