// WriteEnv: a fresh driver with a writable non-volatile store (memory
// backend), a volatile store and a ScratchPool, as start-up would leave
// them for a memory-only layout. Images come from the byte-level builder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host_smm.h"
#include "host/status_code_recorder.h"
#include "nvar/driver_state.h"
#include "tests/fixture/image_builder.h"

namespace nvar::test {

struct WriteEnvOptions {
  size_t NvSize = 16 * 1024;
  size_t VolatileSize = 8 * 1024;
  uint32_t RecordsOffset = 0;
  uint32_t Layout = LAYOUT_MEMORY_ONLY;
  bool Cache = true;
  size_t CacheNodeLimit = 0;  // DriverState::CacheNodeLimit
};

class WriteEnv {
 public:
  // Nv holds the initial NV image (erased when empty); it is resized to
  // NvSize when shorter.
  explicit WriteEnv(std::vector<uint8_t> Nv = {}, WriteEnvOptions Options = {});
  ~WriteEnv();

  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                 const std::vector<uint8_t>& Data);
  std::vector<uint8_t> Get(const std::u16string& Name, const EFI_GUID& Guid,
                           EFI_STATUS* Status = nullptr, uint32_t* Attributes = nullptr);
  bool Exists(const std::u16string& Name, const EFI_GUID& Guid);

  NvarStore& Nv() { return *list.Nv; }
  NvarStore& Volatile() { return *list.Volatile; }
  std::vector<uint8_t>& NvImage() { return nvImage_; }
  // Bytes of the NV image in use (Free - Begin).
  size_t NvUsed();

  host::HostSmm smm;
  host::StatusCodeRecorder statusCodes;
  StoreList list{};
  DriverState driver{};

 private:
  std::vector<uint8_t> nvImage_;
  std::vector<uint8_t> volImage_;
};

// A filled NV image: Count variables "VarNNNN" of Size bytes each.
std::vector<uint8_t> FilledImage(size_t ImageSize, int Count, size_t Size,
                                 const EFI_GUID& Guid);

std::vector<uint8_t> Data(size_t Size, uint8_t Seed);

}  // namespace nvar::test
