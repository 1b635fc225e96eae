#include "tools/image/store_view.h"

#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool {

namespace {

std::span<const uint8_t> CurrentArea(std::span<const uint8_t> Image, const ImageLayout& Layout) {
  const StoreAreaInfo& area = Layout.Areas[Layout.CurrentArea()];
  return Image.subspan(area.Offset, area.Size);
}

}  // namespace

StoreView::StoreView(std::span<const uint8_t> Image, const ImageLayout& Layout) {
  const std::span<const uint8_t> area = CurrentArea(Image, Layout);
  copy_.assign(area.begin(), area.end());
  area_ = copy_;
  Open();
}

StoreView::StoreView(InPlace, std::span<const uint8_t> Image, const ImageLayout& Layout)
    : area_(CurrentArea(Image, Layout)) {
  Open();
}

void StoreView::Open() {
  // The store functions take a writable image, but only read it here.
  nv_.Begin = const_cast<uint8_t*>(area_.data());
  nv_.Size = area_.size();
  nv_.RecordsOffset = StoreRecordsOffset(area_.data(), area_.size());
  nv_.Flags = STORE_NON_VOLATILE;
  NvarStoreOpen(&nv_);
  NvarStoreScan(&nv_);
  hasStd_ = OpenEmbeddedStore(u"StdDefaults", &nv_, &std_) != nullptr;
  hasMfg_ = OpenEmbeddedStore(u"MfgDefaults", &nv_, &mfg_) != nullptr;
  index_.AddStore(nv_, 0);
  if (hasStd_) index_.AddStore(std_, 1);
  if (hasMfg_) index_.AddStore(mfg_, 2);
}

std::string StoreView::OriginOf(const std::u16string& Name, const EFI_GUID& Guid) const {
  const FirstRecordIndex::Firsts* firsts = index_.Find(Name.c_str(), Guid);
  if (firsts == nullptr) return {};
  if ((*firsts)[0] != nullptr) return "nv";
  if ((*firsts)[1] != nullptr) return "defaults";
  if ((*firsts)[2] != nullptr) return "mfg-defaults";
  return {};
}

std::optional<AuthInfo> StoreView::AuthOf(const std::u16string& Name, const EFI_GUID& Guid) const {
  const FirstRecordIndex::Firsts* firsts = index_.Find(Name.c_str(), Guid);
  NvarRecord* r = firsts != nullptr ? (*firsts)[0] : nullptr;
  if (r == nullptr || !(NvarFlags(r) & NVAR_LIVE) || !(NvarFlags(r) & NVAR_AUTHENTICATED)) {
    return std::nullopt;
  }
  AuthInfo info{};
  NvarReadAuthInfo(r, &nv_, &info);
  return info;
}

size_t StoreView::DataSizeHint(const std::u16string& Name, const EFI_GUID& Guid) const {
  const FirstRecordIndex::Firsts* firsts = index_.Find(Name.c_str(), Guid);
  if (firsts == nullptr) return 0;
  const NvarStore* stores[] = {&nv_, &std_, &mfg_};
  size_t largest = 0;
  for (size_t i = 0; i < 3; ++i) {
    NvarRecord* first = (*firsts)[i];
    UINTN characters = 0;
    UINTN nameSize = 0;
    if (first == nullptr || !NvarMeasureName(first, &characters, &nameSize)) continue;
    UINTN size = 0;
    NvarRecord* newest = NvarNewest(first, stores[i]);
    if (newest != nullptr && NvarDataOf(newest, nameSize, stores[i], &size) != nullptr && size > largest) {
      largest = size;
    }
  }
  return largest;
}

}  // namespace nvar::tool
