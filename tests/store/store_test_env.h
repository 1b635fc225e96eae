// StoreEnv: a fresh driver with a StoreList of test images, for the store
// tests. Images are built with the byte-level fixture builder.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/host_smm.h"
#include "nvar/driver_state.h"
#include "store/name_cache.h"
#include "tests/fixture/image_builder.h"

namespace nvar::test {

class StoreEnv {
 public:
  StoreEnv();
  ~StoreEnv();

  // Appends a store over a copy of Image to the list (opened, and scanned
  // when Scan is set) and returns its descriptor.
  NvarStore& AddStore(const std::vector<uint8_t>& Image, uint8_t Flags, bool Scan = true,
                      uint32_t RecordsOffset = 0);
  // Appends the defaults store embedded in variable Name of store Host.
  // Returns null (and appends nothing) when it cannot be opened.
  NvarStore* AddEmbedded(const char16_t* Name, uint32_t Host);
  void SetNv(uint32_t Index) { list.Nv = &list.Stores[Index]; }
  void SetVolatile(uint32_t Index) { list.Volatile = &list.Stores[Index]; }

  // Builds the name cache over the current stores (SMM pool from HostSmm).
  void EnableCache();
  void DisableCache();

  // The image bytes behind store Index (to damage them after opening).
  std::vector<uint8_t>& Image(uint32_t Index) { return *images_[Index]; }

  host::HostSmm smm;
  StoreList list{};
  DriverState driver{};

 private:
  std::deque<std::unique_ptr<std::vector<uint8_t>>> images_;
};

// Reads a variable through ReadVariable into a vector; the status is
// returned through Status.
std::vector<uint8_t> Read(DriverState& Driver, const char16_t* Name, const EFI_GUID& Guid,
                          EFI_STATUS* Status, uint32_t* Attributes = nullptr);

// Enumerates every name through GetNextVariableName from the empty name.
struct EnumeratedName {
  std::u16string Name;
  EFI_GUID Guid;
};
std::vector<EnumeratedName> EnumerateAll(DriverState& Driver, EFI_STATUS* Final = nullptr);

std::vector<uint8_t> Bytes(std::initializer_list<int> values);

}  // namespace nvar::test
