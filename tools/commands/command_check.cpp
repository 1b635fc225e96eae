// nvar check: the store areas analysed byte by byte; never boots the driver
// and never writes.
#include <iostream>

#include "tools/commands/commands.h"
#include "tools/image/file_io.h"
#include "tools/image/image_scan.h"
#include "tools/image/store_check.h"
#include "tools/image/store_view.h"

namespace nvar::tool {

int RunCheck(const std::string& Image) {
  const ImageLock lock = ImageLock::Acquire(Image, LockMode::Shared);
  const auto bytes = ReadImageBytes(lock.Fd(), Image);
  ImageLayout layout;
  try {
    layout = ScanImage(bytes);
  } catch (const ToolError& e) {
    throw ImageError(Image + ": " + e.what());
  }
  const StoreView view(bytes, layout);
  std::cout << RenderReport(AnalyzeStore(view, layout));
  if (!layout.HasUsableCopy()) {
    std::cerr << "nvar: " << Image << ": no store area holds a usable copy\n";
    return kExitBadImage;
  }
  return kExitOk;
}

}  // namespace nvar::tool
