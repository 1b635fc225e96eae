#include "tools/store_view.h"

#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool {
namespace {

bool HasLiveCopy(const NvarStore& store, const std::u16string& name, const EFI_GUID& guid) {
  UINTN nameSize = 0;
  NvarRecord* r = NvarFindInStore(name.c_str(), &guid, &store, &nameSize);
  return r != nullptr && (NvarFlags(r) & NVAR_LIVE) != 0;
}

}  // namespace

StoreView::StoreView(const std::vector<uint8_t>& Image, const ImageLayout& Layout) {
  const StoreAreaInfo& area = Layout.Areas[Layout.CurrentArea()];
  area_.assign(Image.begin() + static_cast<std::ptrdiff_t>(area.Offset),
               Image.begin() + static_cast<std::ptrdiff_t>(area.Offset + area.Size));
  nv_.Begin = area_.data();
  nv_.Size = area_.size();
  nv_.RecordsOffset = StoreRecordsOffset(area_.data(), area_.size());
  nv_.Flags = STORE_NON_VOLATILE;
  NvarStoreOpen(&nv_);
  NvarStoreScan(&nv_);
  hasStd_ = OpenEmbeddedStore(u"StdDefaults", &nv_, &std_) != nullptr;
  hasMfg_ = OpenEmbeddedStore(u"MfgDefaults", &nv_, &mfg_) != nullptr;
}

std::string StoreView::OriginOf(const std::u16string& Name, const EFI_GUID& Guid) const {
  if (HasLiveCopy(nv_, Name, Guid)) return "nv";
  if (hasStd_ && HasLiveCopy(std_, Name, Guid)) return "defaults";
  if (hasMfg_ && HasLiveCopy(mfg_, Name, Guid)) return "mfg-defaults";
  return {};
}

std::optional<AuthInfo> StoreView::AuthOf(const std::u16string& Name, const EFI_GUID& Guid) const {
  UINTN nameSize = 0;
  NvarRecord* r = NvarFindInStore(Name.c_str(), &Guid, &nv_, &nameSize);
  if (r == nullptr || !(NvarFlags(r) & NVAR_LIVE) || !(NvarFlags(r) & NVAR_AUTHENTICATED)) {
    return std::nullopt;
  }
  AuthInfo info{};
  NvarReadAuthInfo(r, &nv_, &info);
  return info;
}

}  // namespace nvar::tool
