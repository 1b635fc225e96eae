// FlashStoreEnv: a non-volatile store on a simulated NOR part, opened the
// way start-up opens it, and opened afresh at every Boot: power returns, a
// new driver state is made, the FlashBackend is initialised over the same
// areas and Reload picks and loads the current copy, the store is opened and
// scanned and the store list registered. Nothing of the previous boot
// survives but the flash content, so whatever a test sees after Boot is what
// the next boot of a real platform would see.
//
// Flash layout: the main area at kBase, the backup area (when there is one)
// right behind it, each AreaSize bytes. Initial content is laid out byte by
// byte (StoreArea), never by the writer under test.
//
// Every flash Erase and Write the driver calls can be logged (StartLog), so
// a test knows the programming steps of an operation: their order, their
// lengths and, for short writes, their bytes.
//
// One FlashStoreEnv may exist at a time (the log is reached from the flash
// table's context-free functions); a second one throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/flash/host_flash_access.h"
#include "host/flash/nor_flash.h"
#include "nvar/driver_state.h"
#include "tests/fixture/image_builder.h"

namespace nvar::test {

using Bytes = std::vector<uint8_t>;

struct FlashStoreOptions {
  size_t AreaSize = 8 * 1024;
  size_t BlockSize = 4096;
  bool Backup = true;
  uint32_t Layout = 0;
  size_t VolatileSize = 4 * 1024;
  size_t CacheNodeLimit = 0;  // DriverState::CacheNodeLimit of every boot
};

// Records offset of an area this store formats: a 72-byte volume header and
// the 24-byte file header.
inline constexpr uint32_t kStoreRecordsOffset = 96;

// One flash operation the driver called.
struct FlashOp {
  bool Erase = false;
  UINTN Address = 0;
  UINTN Length = 0;
  Bytes Head;  // the first (up to 4) bytes written; empty for erases
  EFI_STATUS Status = EFI_SUCCESS;
};

// One visible variable.
struct VarValue {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  Bytes Data;
  bool operator==(const VarValue& Other) const;
};
using Snapshot = std::vector<VarValue>;  // in GetNextVariableName order
std::string Describe(const Snapshot& S);

// An area of AreaSize bytes: volume and file header (State stored as
// StoredState) and the records and GuidTable of Records, which must be an
// image of AreaSize bytes with records offset kStoreRecordsOffset.
Bytes StoreArea(const fixture::ImageBuilder& Records, uint8_t StoredState = 0xF0);

class FlashStoreEnv {
 public:
  static constexpr UINT64 kBase = 0xFF000000;

  explicit FlashStoreEnv(FlashStoreOptions Options = {});
  ~FlashStoreEnv();
  FlashStoreEnv(const FlashStoreEnv&) = delete;
  FlashStoreEnv& operator=(const FlashStoreEnv&) = delete;

  const FlashStoreOptions& Options() const { return options_; }
  UINTN MainAddress() const { return kBase; }
  UINTN BackupAddress() const { return options_.Backup ? kBase + options_.AreaSize : 0; }

  // Flash content.
  void PlaceMain(const Bytes& Area) { flash.Place(0, Area); }
  void PlaceBackup(const Bytes& Area) { flash.Place(options_.AreaSize, Area); }
  Bytes Content() const;
  // Puts back a whole part's content (from Content) and resets the counters.
  void Restore(const Bytes& Content);

  // The next boot; returns Reload's status. After an error the driver has
  // no usable store (Driver() still exists).
  EFI_STATUS Boot();

  DriverState& Driver();
  NvarStore& Nv();
  // The memory image of the non-volatile store, and the flash content of the
  // area the backend currently treats as the main area.
  Bytes Image();
  Bytes MainAreaContent();

  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                 const Bytes& Data);
  Bytes Get(const std::u16string& Name, const EFI_GUID& Guid, EFI_STATUS* Status = nullptr,
            uint32_t* Attributes = nullptr);
  // Every visible variable with its attributes and data.
  Snapshot Variables();

  void StartLog();
  std::vector<FlashOp> StopLog();

  host::NorFlash flash;
  host::HostFlashAccess access;

 private:
  struct BootState;

  FlashStoreOptions options_;
  std::unique_ptr<BootState> boot_;
};

}  // namespace nvar::test
