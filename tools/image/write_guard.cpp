#include "tools/image/write_guard.h"

#include <cstdio>
#include <ostream>

#include "tools/cli/tool_error.h"
#include "tools/image/records_by_signature.h"
#include "tools/image/store_view.h"

namespace nvar::tool {
namespace {

std::string At(size_t offset) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%zx", offset);
  return text;
}

}  // namespace

void RefuseUnsafeWrite(const std::string& Path, std::span<const uint8_t> Image, const ImageLayout& Layout,
                       const WriteChoices& Choices) {
  if (Layout.Damage && !Choices.Format) {
    throw ImageError(Path + ": " + Layout.Damage->What +
                     ". Nothing was written: a write could erase the current store area. "
                     "Copy the variables out with `nvar salvage " + Path +
                     " OUT`, or give --format to write anyway" +
                     (Layout.Damage->Recovered ? " (the damaged length is first written as the other area's)" : ""));
  }
  if (Choices.Force) return;
  const StoreView view(Image, Layout);
  const RecordsBySignature found = FindRecordsBySignature(view);
  if (!found.BreakHidesRecords()) return;
  const auto lost = found.LostByReclaim();
  throw ImageError(Path + ": the store walk ends at a damaged record at " + At(found.BreakOffset) + "; " +
                   std::to_string(found.Unreached) + " intact records lie behind it" +
                   (lost.empty() ? "" : ", holding " + std::to_string(lost.size()) + " variables (" + NameList(lost) +
                                            ")") +
                   " that the next write would drop. Nothing was written. `nvar salvage " + Path +
                   " OUT` copies every variable it can recover into a fresh image; --force writes anyway");
}

void WarnHeaderDamage(const std::string& Path, const ImageLayout& Layout, std::ostream& Err) {
  if (!Layout.Damage) return;
  Err << "nvar: warning: " << Path << ": " << Layout.Damage->What << "; writes are refused until you choose\n";
}

}  // namespace nvar::tool
