/*
 * Boots the driver repeatedly on a flash part that outlives each platform. Boot replaces platform
 * and client over the bytes as they are, while Reset restores the initial bytes and leaves
 * neither, so Boot must come before any request or lifecycle call.
 */
#include "host/campaign/campaign_target.h"

#include "smm/driver_entry.h"
#include "support/driver_instance.h"

namespace nvar::campaign {

EFI_STATUS CampaignTarget::Boot() {
  // The client was built on the platform, so it is destroyed first.
  client_.reset();
  platform_.reset();
  SetActiveDriver(nullptr);
  Flash().PowerOn();
  platform_ = MakePlatform();
  client_ = std::make_unique<host::VariableClient>(*platform_);
  return platform_->RunEntry(NvarDriverEntry);
}

void CampaignTarget::Reset() {
  client_.reset();
  platform_.reset();
  SetActiveDriver(nullptr);
  Flash().PowerOn();
  Flash().Place(0, InitialContent());
  Flash().ResetCounters();
}

void CampaignTarget::ReadyToLock() {
  platform_->SignalReadyToLock();
  platform_->SignalReadyToBoot();
}

void CampaignTarget::ExitBootServices() {
  platform_->SignalExitBootServices();
  client_->ExitBootServices();
}

// initial_ takes its length from flash_, which must therefore stay declared before it.
ErasedFlashTarget::ErasedFlashTarget(UINTN AreaSize, bool SingleArea)
    : area_(AreaSize),
      single_(SingleArea),
      flash_(SingleArea ? AreaSize : 2 * AreaSize),
      initial_(flash_.Size(), 0xFF) {}

std::unique_ptr<host::HostPlatform> ErasedFlashTarget::MakePlatform() {
  host::HostPlatformOptions options;
  options.Flash = &flash_;
  auto platform = std::make_unique<host::HostPlatform>(std::move(options));
  platform->AddFlashNvramHob(static_cast<UINT32>(area_), 0, !single_);
  return platform;
}

}  // namespace nvar::campaign
