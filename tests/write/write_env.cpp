#include "tests/write/write_env.h"

#include <stdexcept>

#include "smm/driver_assembly.h"
#include "store/name_cache.h"
#include "store/read_variable.h"
#include "store/store_ops.h"
#include "write/memory_backend.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"
#include "write/set_variable_core.h"

namespace nvar::test {

WriteEnv::WriteEnv(std::vector<uint8_t> Nv, WriteEnvOptions Options) : nvImage_(std::move(Nv)) {
  if (nvImage_.size() < Options.NvSize) nvImage_.resize(Options.NvSize, 0xFF);
  volImage_.assign(Options.VolatileSize, 0xFF);
  driver.Smst = smm.Table();
  driver.Stores = &list;
  driver.StatusCodes = statusCodes.Service();
  AssembleDriverParts(driver);
  MemoryBackendInit(&driver.MemoryBackend, &driver);
  list.Layout = Options.Layout;

  NvarStore nv{};
  nv.Begin = nvImage_.data();
  nv.Size = nvImage_.size();
  nv.Flags = STORE_NON_VOLATILE;
  nv.RecordsOffset = Options.RecordsOffset;
  nv.Backend = &driver.MemoryBackend;
  NvarStoreOpen(&nv);
  RegisterNonVolatileStores(driver, &nv);

  NvarStore& vol = list.Stores[list.Count++];
  vol = NvarStore{};
  vol.Begin = volImage_.data();
  vol.Size = volImage_.size();
  vol.Backend = &driver.MemoryBackend;
  NvarStoreOpen(&vol);
  list.Volatile = &vol;

  const size_t largest = nvImage_.size() > volImage_.size() ? nvImage_.size() : volImage_.size();
  if (ScratchPoolCreate(driver, largest) != EFI_SUCCESS) throw std::runtime_error("no scratch");
  driver.CacheNodeLimit = Options.CacheNodeLimit;
  if (Options.Cache && NameCacheCreate(driver) != EFI_SUCCESS) {
    throw std::runtime_error("no name cache");
  }
}

WriteEnv::~WriteEnv() {
  NameCacheDestroy(driver);
  ScratchPoolDestroy(driver);
}

EFI_STATUS WriteEnv::Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                         const std::vector<uint8_t>& Bytes) {
  return SetVariableCore(driver, Name.c_str(), &Guid, Attributes, Bytes.size(),
                         Bytes.empty() ? nullptr : Bytes.data());
}

std::vector<uint8_t> WriteEnv::Get(const std::u16string& Name, const EFI_GUID& Guid,
                                   EFI_STATUS* Status, uint32_t* Attributes) {
  // The first read has no buffer and only learns the size. Any status other than
  // EFI_BUFFER_TOO_SMALL, such as not found, skips the second read and gives an empty vector.
  UINTN size = 0;
  EFI_STATUS s = ReadVariable(driver, Name.c_str(), &Guid, Attributes, &size, nullptr);
  std::vector<uint8_t> out;
  if (s == EFI_BUFFER_TOO_SMALL) {
    out.resize(size);
    s = ReadVariable(driver, Name.c_str(), &Guid, Attributes, &size, out.data());
  }
  if (Status != nullptr) *Status = s;
  return out;
}

bool WriteEnv::Exists(const std::u16string& Name, const EFI_GUID& Guid) {
  EFI_STATUS s;
  Get(Name, Guid, &s);
  return s == EFI_SUCCESS;
}

size_t WriteEnv::NvUsed() { return static_cast<size_t>(Nv().Free - Nv().Begin); }

std::vector<uint8_t> FilledImage(size_t ImageSize, int Count, size_t Size, const EFI_GUID& Guid) {
  fixture::ImageBuilder b(ImageSize);
  for (int i = 0; i < Count; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "Var%04d", i);
    std::u16string n(name, name + std::char_traits<char>::length(name));
    // The index is also the data seed, cut to a byte, so Var0256 holds the same data as Var0000.
    b.Append(fixture::Var(n, Guid, Data(Size, static_cast<uint8_t>(i))));
  }
  return b.Bytes();
}

std::vector<uint8_t> Data(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> out(Size);
  // Seed 1 gives 32, 39, 46 and so on, modulo 256.
  for (size_t i = 0; i < Size; ++i) out[i] = static_cast<uint8_t>(Seed * 31 + i * 7 + 1);
  return out;
}

}  // namespace nvar::test
