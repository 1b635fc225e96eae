#include "tools/image/image_campaign_target.h"

#include "tools/image/image_platform.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {

ImageCampaignTarget::ImageCampaignTarget(std::vector<uint8_t> Image, ImageLayout Layout)
    : image_(std::move(Image)),
      layout_(std::move(Layout)),
      flash_(image_.size(), FlashBaseFor(image_.size()), layout_.BlockSize) {
  flash_.Place(0, image_);
}

std::unique_ptr<host::HostPlatform> ImageCampaignTarget::MakePlatform() {
  // The non-SMM half starts from the flash as it is now, after the cuts and
  // writes so far, as it would after a real reboot (nothing writes the
  // part before the platform is sealed by the driver's start).
  const std::span<const uint8_t> now = flash_.Content();
  ImageLayout layout = layout_;
  try {
    layout = ScanImage(now);
  } catch (const ToolError&) {
    // The area states may be mid-way; the areas themselves have not moved.
  }
  if (!layout.HasUsableCopy()) layout = layout_;
  auto platform = std::make_unique<host::HostPlatform>(ImagePlatformOptions(now, layout, flash_));
  AddImageNvramHob(*platform, layout_, flash_);
  return platform;
}

}  // namespace nvar::tool
