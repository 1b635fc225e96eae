// Fixtures of the backend tests: flash areas laid out byte by byte (no
// driver code), and a FlashBackend over a simulated NOR part with a main and
// an optional backup area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/flash/host_flash_access.h"
#include "host/flash/nor_flash.h"
#include "host/status_code_recorder.h"
#include "nvar/driver_state.h"

namespace nvar::test {

using Bytes = std::vector<uint8_t>;

// One store area: a volume header, an optional extended header, the file
// header and the record bytes behind it.
struct AreaPlan {
  size_t Size = 1024;
  uint8_t StoredState = 0xF0;  // the State byte as stored (inverted)
  uint64_t FvLength = 0;       // 0: Size
  uint16_t ExtHeaderOffset = 0;
  uint32_t ExtHeaderSize = 0;  // written at ExtHeaderOffset + 16 when the offset is set
  Bytes Records;               // placed right behind the file header
};

// Where the file header of Plan lies, computed here by hand.
size_t AreaDataOffset(const AreaPlan& Plan);
Bytes BuildArea(const AreaPlan& Plan);
// N bytes that are never 0xFF, different for each seed.
Bytes Pattern(size_t N, uint8_t Seed);

class FlashBackendEnv {
 public:
  static constexpr UINT64 kBase = 0xFF000000;
  static constexpr size_t kArea = 1024;
  static constexpr size_t kBlock = 256;

  explicit FlashBackendEnv(bool Backup = true);

  UINTN MainAddress() const { return kBase; }
  UINTN BackupAddress() const { return kBase + kArea; }
  void PlaceMain(const Bytes& Area) { flash.Place(0, Area); }
  void PlaceBackup(const Bytes& Area) { flash.Place(kArea, Area); }
  // The flash content of the area at Address.
  Bytes AreaAt(UINTN Address) const;
  Bytes MainContent() const { return AreaAt(MainAddress()); }
  Bytes BackupContent() const { return AreaAt(BackupAddress()); }

  StoreBackend* Ops() { return &backend.Ops; }
  // A fresh backend over the same flash, as at the next boot.
  void Reinit();
  EFI_STATUS Reload(bool ReadOnly = false, UINT32* RecordsOffset = nullptr);

  bool backup;
  host::NorFlash flash;
  host::HostFlashAccess access;
  host::StatusCodeRecorder codes;
  DriverState driver{};
  FlashBackend backend{};
  Bytes image;
};

}  // namespace nvar::test
