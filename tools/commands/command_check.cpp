// nvar check: the store areas analysed byte by byte; never boots the driver
// and never writes. Besides the walk the driver makes, it looks for records
// by their signature, so that variables a damaged record hides from the
// walk are named before a reclaim drops them.
#include <iostream>

#include "tools/commands/commands.h"
#include "tools/image/file_io.h"
#include "tools/image/image_scan.h"
#include "tools/image/records_by_signature.h"
#include "tools/image/store_check.h"
#include "tools/image/store_view.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

void ReportHiddenRecords(const RecordsBySignature& Found, const std::string& Image) {
  if (!Found.BreakHidesRecords()) return;
  std::cout << "records behind a break: " << Found.Unreached
            << " intact records that the store walk does not reach (it breaks at a damaged record at 0x" << std::hex
            << Found.BreakOffset << std::dec << ")\n";
  const auto lost = Found.LostByReclaim();
  std::cout << "  variables the next reclaim loses (" << lost.size() << "):\n";
  for (const FoundVariable* v : lost) {
    std::cout << "    \"" << Ucs2ToUtf8(v->Variable.Name) << "\" " << GuidText(v->Variable.Guid)
              << (v->Reached ? " (its newest value)" : "") << "\n";
  }
  std::cout << "  writing commands refuse this image unless --force; `nvar salvage " << Image
            << " OUT` copies every variable it can recover into a fresh image\n";
}

}  // namespace

int RunCheck(const std::string& Image) {
  const ImageLock lock = ImageLock::Acquire(Image, LockMode::Shared);
  auto bytes = ReadImageBytes(lock.Fd(), Image);
  ImageLayout layout;
  try {
    layout = ScanImage(bytes);
  } catch (const ToolError& e) {
    throw ImageError(Image + ": " + e.what());
  }
  if (layout.Damage) {
    std::cout << "volume header damaged: " << layout.Damage->What << "\n";
    RepairRecoveredHeader(bytes, layout);
  }
  // Read in place: bytes stays as it is for as long as the view is used.
  const StoreView view(StoreView::InPlace{}, bytes, layout);
  std::cout << RenderReport(AnalyzeStore(view, layout));
  ReportHiddenRecords(FindRecordsBySignature(view), Image);
  if (!layout.HasUsableCopy()) {
    std::cerr << "nvar: " << Image << ": no store area holds a usable copy\n";
    return kExitBadImage;
  }
  return kExitOk;
}

}  // namespace nvar::tool
