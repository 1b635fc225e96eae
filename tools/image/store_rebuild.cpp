#include "tools/image/store_rebuild.h"

#include "tools/image/flash_volume_format.h"
#include "tools/image/store_image_builder.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool {

void RebuildStore(const LoadedImage& Image, DriverSession& Session,
                  const std::vector<VariableEntry>& Variables, const std::string& Command) {
  const std::string problems = StoreImageProblems(Variables);
  if (!problems.empty()) throw UsageError(Command + ": refused, nothing was written:" + problems);
  const auto flash = Session.FlashContent();
  const ImageLayout layout = ScanImage(flash);
  const StoreAreaInfo& current = layout.Areas[layout.CurrentArea()];
  std::vector<uint8_t> store(flash.begin() + static_cast<std::ptrdiff_t>(current.Offset),
                             flash.begin() + static_cast<std::ptrdiff_t>(current.Offset + current.Size));
  const UINT32 recordsOffset = StoreRecordsOffset(store.data(), store.size());
  if (recordsOffset == 0) throw ImageError(Image.Path + ": the current store area has no usable volume header");
  std::fill(store.begin() + recordsOffset, store.end(), 0xFF);
  const AppendFailure f = AppendVariables(store, recordsOffset, Variables);
  if (EFI_ERROR(f.Status)) {
    throw DriverError(Command + ": \"" + f.Name + "\" does not fit into the store (nothing was written)", f.Status);
  }
  const EFI_STATUS s = Session.ApplyStoreImage(store);
  if (EFI_ERROR(s)) throw DriverError(Command + ": ApplyStoreImage (nothing was written)", s);
}

std::vector<uint8_t> RewrittenImage(const LoadedImage& Image,
                                    const std::vector<VariableEntry>& Variables,
                                    const std::string& Command) {
  const std::string problems = StoreImageProblems(Variables);
  if (!problems.empty()) throw UsageError(Command + ": refused, nothing was written:" + problems);
  std::vector<uint8_t> bytes = Image.Bytes;
  const size_t current = Image.Layout.CurrentArea();
  for (size_t i = 0; i < Image.Layout.Areas.size(); ++i) {
    const StoreAreaInfo& area = Image.Layout.Areas[i];
    if (area.Size % kVolumeBlockSize != 0 || area.Size < kMinAreaSize || area.Size > kMaxAreaSize) {
      throw ImageError(Command + ": refused, nothing was written: a store area of " +
                       std::to_string(area.Size) + " bytes is not one nvar create makes, so it "
                       "cannot be rewritten");
    }
    std::vector<uint8_t> fresh =
        BuildStoreArea(area.Size, i == current ? kStoredStateInUse : kStoredStateNone);
    if (i == current) {
      const AppendFailure f = AppendVariables(fresh, kVolumeHeaderSize + kFileHeaderSize, Variables);
      if (EFI_ERROR(f.Status)) {
        throw ImageError(Command + ": \"" + f.Name + "\" does not fit into the store (nothing was written)");
      }
    }
    std::copy(fresh.begin(), fresh.end(), bytes.begin() + static_cast<std::ptrdiff_t>(area.Offset));
  }
  return bytes;
}

}  // namespace nvar::tool
