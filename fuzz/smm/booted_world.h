// BootedWorld: one driver booted once on a flash part of two areas, with
// checkpoints (SMRAM bytes and blocks, flash content) that a fuzzer puts
// back before every input instead of booting again. The driver keeps all
// its state in SMRAM and on flash; what it writes elsewhere (the non-SMM
// half's mirrored images, status codes) it never reads back.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "fuzz/smm/driver_checks.h"
#include "host/platform/host_platform.h"
#include "smm/driver_entry.h"
#include "support/driver_instance.h"

namespace nvar::fuzz {

class BootedWorld {
 public:
  BootedWorld(UINTN AreaSize, size_t SmramSize,
              std::optional<std::vector<UINT8>> FirmwareDefaults = std::nullopt)
      : flash_(2 * AreaSize) {
    host::HostPlatformOptions options;
    options.SmramSize = SmramSize;
    options.Flash = &flash_;
    options.FirmwareDefaults = std::move(FirmwareDefaults);
    platform_ = std::make_unique<host::HostPlatform>(options);
    platform_->AddFlashNvramHob(static_cast<UINT32>(AreaSize), 0);
    SetActiveDriver(nullptr);
    Check(platform_->RunEntry(NvarDriverEntry) == EFI_SUCCESS);
    driver_ = ActiveDriver();
  }

  host::HostPlatform& Platform() { return *platform_; }
  host::NorFlash& Flash() { return flash_; }
  DriverState& Driver() { return *driver_; }

  // A checkpoint of the present moment; its index for Restore.
  size_t Take() {
    checkpoints_.push_back(
        {platform_->Smram().Checkpoint(),
         std::vector<UINT8>(flash_.Content().begin(), flash_.Content().end())});
    return checkpoints_.size() - 1;
  }

  void Restore(size_t Index) {
    const Checkpoint& c = checkpoints_[Index];
    platform_->Smram().Restore(c.Smram);
    flash_.PowerOn();
    flash_.Place(0, c.Flash);
    platform_->StatusCodes().Clear();
  }

 private:
  struct Checkpoint {
    host::SmramCheckpoint Smram;
    std::vector<UINT8> Flash;
  };
  host::NorFlash flash_;
  std::unique_ptr<host::HostPlatform> platform_;
  DriverState* driver_ = nullptr;
  std::vector<Checkpoint> checkpoints_;
};

}  // namespace nvar::fuzz
