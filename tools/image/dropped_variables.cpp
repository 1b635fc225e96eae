#include "tools/image/dropped_variables.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "nvar/efi_status.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "tools/image/driver_session.h"
#include "tools/text/guid_alias.h"
#include "tools/image/image_scan.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool {
namespace {

using KeyTuple = std::pair<std::u16string, std::string>;

KeyTuple TupleOf(const VariableKey& k) {
  return {k.Name, std::string(reinterpret_cast<const char*>(&k.Guid), sizeof k.Guid)};
}

std::u16string NameOf(const NvarRecord* r) {
  UINTN characters = 0;
  UINTN size = 0;
  if (!NvarMeasureName(r, &characters, &size)) return {};
  std::u16string name;
  for (UINTN i = 0; i < characters; ++i) name.push_back(NvarNameUnit(r, i));
  return name;
}

}  // namespace

std::vector<VariableKey> LiveNvVariables(std::span<const uint8_t> Image) {
  std::vector<VariableKey> out;
  ImageLayout layout;
  try {
    layout = ScanImage(Image);
  } catch (const ToolError&) {
    return out;
  }
  const StoreAreaInfo& area = layout.Areas[layout.CurrentArea()];
  std::vector<uint8_t> copy(Image.begin() + static_cast<std::ptrdiff_t>(area.Offset),
                            Image.begin() + static_cast<std::ptrdiff_t>(area.Offset + area.Size));
  NvarStore store{};
  store.Begin = copy.data();
  store.Size = copy.size();
  store.RecordsOffset = StoreRecordsOffset(copy.data(), copy.size());
  if (store.RecordsOffset == 0) return out;
  store.Flags = STORE_NON_VOLATILE;
  NvarStoreOpen(&store);
  NvarStoreScan(&store);
  for (NvarRecord* r = NvarFirstVariable(&store); r != nullptr; r = NvarNextVariable(r, &store)) {
    const UINT8* guid = NvarRecordGuid(r, &store);
    if (guid == nullptr) continue;
    VariableKey k;
    k.Name = NameOf(r);
    std::memcpy(&k.Guid, guid, sizeof k.Guid);
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<VariableKey> DroppedVariables(const std::vector<VariableKey>& Before,
                                          const std::vector<VariableKey>& After,
                                          const VariableKey& Written) {
  std::set<KeyTuple> after;
  for (const VariableKey& k : After) after.insert(TupleOf(k));
  const KeyTuple written = TupleOf(Written);
  std::vector<VariableKey> dropped;
  for (const VariableKey& k : Before) {
    const KeyTuple t = TupleOf(k);
    if (t != written && after.count(t) == 0) dropped.push_back(k);
  }
  return dropped;
}

void ReportDropped(std::ostream& Err, const std::string& Written, const std::vector<VariableKey>& Dropped) {
  if (Dropped.empty()) return;
  Err << "nvar: writing \"" << Written << "\" did not fit into the reclaimed store: the driver kept only "
      << "the preserved variables and dropped " << Dropped.size() << ":";
  constexpr size_t kNamed = 32;
  for (size_t i = 0; i < Dropped.size() && i < kNamed; ++i) {
    Err << (i ? ", \"" : " \"") << Ucs2ToUtf8(Dropped[i].Name) << "\" (" << GuidText(Dropped[i].Guid) << ")";
  }
  if (Dropped.size() > kNamed) Err << " and " << Dropped.size() - kNamed << " more";
  Err << "\n";
}

WatchedWriter::WatchedWriter(DriverSession& Session, std::ostream& Err) : session_(Session), err_(Err) {
  session_.OnStoreRewrite([this] {
    if (!before_) before_ = LiveNvVariables(session_.FlashView());
  });
}

WatchedWriter::~WatchedWriter() { session_.OnStoreRewrite({}); }

EFI_STATUS WatchedWriter::Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                              const std::vector<uint8_t>& Data) {
  dropped_.clear();
  before_.reset();
  const EFI_STATUS s = session_.SetVariable(Name, Guid, Attributes, Data);
  if (!EFI_ERROR(s) && before_) {
    dropped_ = DroppedVariables(*before_, LiveNvVariables(session_.FlashView()), VariableKey{Name, Guid});
    ReportDropped(err_, Ucs2ToUtf8(Name), dropped_);
  }
  before_.reset();
  return s;
}

}  // namespace nvar::tool
