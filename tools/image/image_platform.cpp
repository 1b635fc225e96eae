#include "tools/image/image_platform.h"

#include "smm/smram_budget.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool {

UINT64 FlashBaseFor(size_t Size) {
  const UINT64 top = 0x100000000ull;
  const UINT64 span = (static_cast<UINT64>(Size) + 0xFFFFFF) & ~0xFFFFFFull;
  return span <= top ? top - span : 0;
}

host::HostPlatformOptions ImagePlatformOptions(std::span<const uint8_t> Image,
                                               const ImageLayout& Layout, host::NorFlash& Flash) {
  host::HostPlatformOptions o;
  // The driver keeps its own copy of the store, a scratch pool of three
  // store-sized slices and request copies in SMRAM: it grows with the
  // store so that every size nvar create accepts can be served.
  o.SmramSize = SmramBudget(Layout.AreaSize, Layout.Defaults ? Layout.Defaults->Section.size() : 0);
  // The tool is not a test of the platform: no check pattern in SMRAM.
  o.SmramPattern = false;
  o.Flash = &Flash;
  o.FlashBase = Flash.Base();
  o.FlashSize = Flash.Size();
  o.FlashBlockSize = Flash.BlockSize();
  if (Layout.Defaults) o.FirmwareDefaults = Layout.Defaults->Section;
  // The non-SMM half starts from the copy of the store that the driver
  // will load, as it would have read it from flash itself; it copies the
  // area straight out of Image.
  const StoreAreaInfo& current = Layout.Areas[Layout.CurrentArea()];
  const std::span<const UINT8> nv = Image.subspan(current.Offset, current.Size);
  o.Peer.NvRecordsOffset = StoreRecordsOffset(nv.data(), nv.size());
  o.Peer.NvImageBytes = nv;
  return o;
}

void AddImageNvramHob(host::HostPlatform& Platform, const ImageLayout& Layout,
                      const host::NorFlash& Flash) {
  host::NvramHobValues hob;
  hob.NvAddress = Flash.Base() + Layout.Areas[0].Offset;
  hob.BackupAddress = Layout.HasBackup() ? Flash.Base() + Layout.Areas[1].Offset : 0;
  hob.Size = static_cast<UINT32>(Layout.AreaSize);
  hob.Layout = 0;
  Platform.Hobs().AddNvramHob(hob);
}

}  // namespace nvar::tool
