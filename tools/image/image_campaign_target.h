// ImageCampaignTarget: a power-cut campaign's flash part holding a copy of
// a user's image file (its layout, sizes, variables and defaults file), booted
// the way every nvar command boots it. The file itself is never touched.
#pragma once

#include <memory>
#include <vector>

#include "host/campaign/campaign_target.h"
#include "tools/image/image_scan.h"

namespace nvar::tool {

class ImageCampaignTarget : public campaign::CampaignTarget {
 public:
  ImageCampaignTarget(std::vector<uint8_t> Image, ImageLayout Layout);
  host::NorFlash& Flash() override { return flash_; }
  UINTN AreaSize() const override { return layout_.AreaSize; }
  bool SingleArea() const override { return !layout_.HasBackup(); }

 protected:
  std::unique_ptr<host::HostPlatform> MakePlatform() override;
  const std::vector<UINT8>& InitialContent() const override { return image_; }

 private:
  std::vector<uint8_t> image_;
  ImageLayout layout_;
  host::NorFlash flash_;
};

}  // namespace nvar::tool
