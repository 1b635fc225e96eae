#include "tools/store_view.h"

#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool {
namespace {

// The index key: the name's UCS-2 units (an ASCII-form name widened, as a
// query matches it), then the GUID's 16 bytes as 8 units.
std::u16string KeyOf(const std::u16string& Name, const UINT8* Guid) {
  std::u16string key = Name;
  key.push_back(0);
  for (size_t i = 0; i < sizeof(EFI_GUID); i += 2) {
    key.push_back(static_cast<char16_t>(Guid[i] | (Guid[i + 1] << 8)));
  }
  return key;
}

}  // namespace

void StoreView::Index(const NvarStore& Store, size_t Slot) {
  for (NvarRecord* r = NvarFirstVariable(&Store); r != nullptr; r = NvarNextVariable(r, &Store)) {
    UINTN characters = 0;
    const UINT8* guid = NvarRecordGuid(r, &Store);
    // A name without its terminator, or an unreadable GUID, matches no query.
    if (guid == nullptr || !NvarMeasureName(r, &characters, nullptr)) continue;
    std::u16string name(characters, u'\0');
    for (UINTN i = 0; i < characters; ++i) name[i] = NvarNameUnit(r, i);
    Firsts& firsts = index_.try_emplace(KeyOf(name, guid), Firsts{}).first->second;
    if (firsts[Slot] == nullptr) firsts[Slot] = r;
  }
}

const StoreView::Firsts* StoreView::Find(const std::u16string& Name, const EFI_GUID& Guid) const {
  // A query ends at its first 0 unit, as the name match reads it.
  const std::u16string name(Name.c_str());
  const auto it = index_.find(KeyOf(name, reinterpret_cast<const UINT8*>(&Guid)));
  return it == index_.end() ? nullptr : &it->second;
}

StoreView::StoreView(std::span<const uint8_t> Image, const ImageLayout& Layout) {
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
  Index(nv_, 0);
  if (hasStd_) Index(std_, 1);
  if (hasMfg_) Index(mfg_, 2);
}

std::string StoreView::OriginOf(const std::u16string& Name, const EFI_GUID& Guid) const {
  const Firsts* firsts = Find(Name, Guid);
  if (firsts == nullptr) return {};
  if ((*firsts)[0] != nullptr) return "nv";
  if ((*firsts)[1] != nullptr) return "defaults";
  if ((*firsts)[2] != nullptr) return "mfg-defaults";
  return {};
}

std::optional<AuthInfo> StoreView::AuthOf(const std::u16string& Name, const EFI_GUID& Guid) const {
  const Firsts* firsts = Find(Name, Guid);
  NvarRecord* r = firsts != nullptr ? (*firsts)[0] : nullptr;
  if (r == nullptr || !(NvarFlags(r) & NVAR_LIVE) || !(NvarFlags(r) & NVAR_AUTHENTICATED)) {
    return std::nullopt;
  }
  AuthInfo info{};
  NvarReadAuthInfo(r, &nv_, &info);
  return info;
}

}  // namespace nvar::tool
