#include "tests/store/store_test_env.h"

#include <stdexcept>

#include "smm/read_hooks.h"
#include "store/next_variable_name.h"
#include "store/read_variable.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"

namespace nvar::test {

StoreEnv::StoreEnv() {
  driver.Smst = smm.Table();
  driver.Stores = &list;
  driver.GetVariableHooks = GetVariableHooks;
  driver.GetNextVariableNameHooks = GetNextVariableNameHooks;
}

// The cache is released here, while smm and list, which are destroyed after this body, still
// exist.
StoreEnv::~StoreEnv() { DisableCache(); }

NvarStore& StoreEnv::AddStore(const std::vector<uint8_t>& Image, uint8_t Flags, bool Scan,
                              uint32_t RecordsOffset) {
  if (list.Count >= kStoreListCapacity) throw std::logic_error("store list full");
  // Each image has its own heap vector, so Begin stays valid when later stores are added.
  images_.push_back(std::make_unique<std::vector<uint8_t>>(Image));
  NvarStore& s = list.Stores[list.Count++];
  s = NvarStore{};
  s.Begin = images_.back()->data();
  s.Size = images_.back()->size();
  s.Flags = Flags;
  s.RecordsOffset = RecordsOffset;
  NvarStoreOpen(&s);
  if (Scan) NvarStoreScan(&s);
  return s;
}

NvarStore* StoreEnv::AddEmbedded(const char16_t* Name, uint32_t Host) {
  if (list.Count >= kStoreListCapacity) throw std::logic_error("store list full");
  // Opening into a local descriptor leaves the list and its count untouched on failure.
  NvarStore candidate{};
  if (OpenEmbeddedStore(Name, &list.Stores[Host], &candidate) == nullptr) return nullptr;
  images_.push_back(std::make_unique<std::vector<uint8_t>>());  // keeps indices aligned
  list.Stores[list.Count] = candidate;
  return &list.Stores[list.Count++];
}

void StoreEnv::EnableCache() {
  // Dropping the old cache first lets a test call this again after adding stores.
  if (driver.Cache != nullptr) NameCacheDestroy(driver);
  if (NameCacheCreate(driver) != EFI_SUCCESS) throw std::runtime_error("no name cache");
}

void StoreEnv::DisableCache() { NameCacheDestroy(driver); }

std::vector<uint8_t> Read(DriverState& Driver, const char16_t* Name, const EFI_GUID& Guid,
                          EFI_STATUS* Status, uint32_t* Attributes) {
  UINTN size = 0;
  EFI_STATUS s = ReadVariable(Driver, Name, &Guid, Attributes, &size, nullptr);
  std::vector<uint8_t> data;
  // Empty variables succeed on the first call and skip this step; other failures also return an
  // empty vector, so only Status tells them apart.
  if (s == EFI_BUFFER_TOO_SMALL) {
    data.resize(size);
    s = ReadVariable(Driver, Name, &Guid, Attributes, &size, data.data());
    data.resize(size);
  }
  if (Status != nullptr) *Status = s;
  return data;
}

std::vector<EnumeratedName> EnumerateAll(DriverState& Driver, EFI_STATUS* Final) {
  std::vector<EnumeratedName> out;
  char16_t name[512] = {0};
  EFI_GUID guid{};
  for (int guard = 0; guard < 100000; ++guard) {
    // Size is both input and output, so the full capacity is restored before each call, while name
    // and guid carry the position forward.
    UINTN size = sizeof(name);
    const EFI_STATUS s = GetNextVariableName(Driver, &size, name, &guid);
    if (s != EFI_SUCCESS) {
      if (Final != nullptr) *Final = s;
      return out;
    }
    out.push_back({std::u16string(name), guid});
  }
  throw std::runtime_error("enumeration does not end");
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

}  // namespace nvar::test
