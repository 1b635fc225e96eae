// CampaignTarget: a flash part with the driver booted on it, as a random
// campaign needs it: boot afresh on the same flash (power returns, nothing
// of the previous boot survives but the flash bytes), run the lifecycle,
// send variable requests, and go back to the initial flash content.
#pragma once

#include <memory>
#include <vector>

#include "host/flash/nor_flash.h"
#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"

namespace nvar::campaign {

class CampaignTarget {
 public:
  virtual ~CampaignTarget() = default;

  virtual host::NorFlash& Flash() = 0;
  // Bytes of one store area and whether it is the only one.
  virtual UINTN AreaSize() const = 0;
  virtual bool SingleArea() const = 0;

  // Powers the part on and boots a fresh platform and driver on it; the
  // entry point's status.
  EFI_STATUS Boot();
  // Drops the platform, then puts the initial flash content back.
  void Reset();

  host::HostPlatform& Platform() { return *platform_; }
  host::VariableClient& Client() { return *client_; }
  void ReadyToLock();
  void ExitBootServices();

 protected:
  // The platform for the next boot over Flash(): options and HOBs.
  virtual std::unique_ptr<host::HostPlatform> MakePlatform() = 0;
  virtual const std::vector<UINT8>& InitialContent() const = 0;

 private:
  std::unique_ptr<host::HostPlatform> platform_;
  std::unique_ptr<host::VariableClient> client_;
};

// An erased part of one or two areas and the NVRAM HOB naming them.
class ErasedFlashTarget : public CampaignTarget {
 public:
  ErasedFlashTarget(UINTN AreaSize, bool SingleArea);
  host::NorFlash& Flash() override { return flash_; }
  UINTN AreaSize() const override { return area_; }
  bool SingleArea() const override { return single_; }

 protected:
  std::unique_ptr<host::HostPlatform> MakePlatform() override;
  const std::vector<UINT8>& InitialContent() const override { return initial_; }

 private:
  UINTN area_;
  bool single_;
  host::NorFlash flash_;
  std::vector<UINT8> initial_;
};

}  // namespace nvar::campaign
