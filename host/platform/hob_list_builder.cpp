/*
 * Builds a HOB list in one buffer, writing each header and its padding explicitly. The Add methods
 * compose a body and pass it down to Append, except AddRawHob, which writes directly so that the
 * length field may disagree with the content. All HOBs must be added before Seal, since both write
 * paths throw afterwards. Besides the bytes, the builder remembers where the last NVRAM HOB lies
 * and what the first one held.
 */
#include "host/platform/hob_list_builder.h"

#include <stdexcept>

#include "host/platform/hob_bytes.h"
#include "host/platform/hob_guids.h"
#include "nvar/pi_hob.h"

namespace nvar::host {
namespace {

constexpr UINT16 kHandoffType = 0x0001;
// The 8-byte header, two 4-byte fields and four 8-byte addresses come first: 8 + 8 + 32 = 48.
constexpr size_t kHandoffEndOffset = 48;  // EfiEndOfHobList in the PHIT HOB
// The largest multiple of 8 that fits the 16-bit length field.
constexpr size_t kMaxHobLength = 0xFFF8;
// Room reserved up front so the list never moves once the driver has a
// pointer into it.
constexpr size_t kReserve = 1u << 20;

}  // namespace

HobListBuilder::HobListBuilder(bool withHandoff) : withHandoff_(withHandoff) {
  bytes_.reserve(kReserve);
  if (withHandoff_) {
    std::vector<UINT8> body;
    PutU32(body, 9);     // Version
    PutU32(body, 0);     // BootMode: full configuration
    // The fifth value is the end pointer; it stays 0 until Seal writes the address.
    for (int i = 0; i < 5; ++i) PutU64(body, 0);  // memory top/bottom, free, end of list
    Append(kHandoffType, kHandoffHobSize, body);
  }
}

size_t HobListBuilder::Append(UINT16 type, size_t length, const std::vector<UINT8>& body) {
  if (sealed_) throw std::logic_error("HOB list already sealed");
  if (length > kMaxHobLength) throw std::length_error("HOB longer than 0xFFF8 bytes");
  const size_t start = bytes_.size();
  PutU16(bytes_, type);
  PutU16(bytes_, static_cast<UINT16>(length));
  PutU32(bytes_, 0);
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  // Pad to the stated length (a multiple of 8 for every well-formed HOB).
  while (bytes_.size() < start + length) bytes_.push_back(0);
  if (bytes_.size() > kReserve) throw std::length_error("HOB list exceeds its reserved room");
  return start + sizeof(EFI_HOB_GENERIC_HEADER);
}

size_t HobListBuilder::AddGuidHob(const EFI_GUID& name, const std::vector<UINT8>& data) {
  std::vector<UINT8> body;
  PutGuid(body, name);
  body.insert(body.end(), data.begin(), data.end());
  // Rounds up to a multiple of 8: the 28 NVRAM bytes give (24 + 28 + 7) / 8 * 8 = 56.
  const size_t length = (kGuidHobHeaderSize + data.size() + 7) / 8 * 8;
  // Append's offset lies behind the 8-byte generic header, so the GUID is skipped here as well.
  return Append(EFI_HOB_TYPE_GUID_EXTENSION, length, body) + sizeof(EFI_GUID);
}

size_t HobListBuilder::AddNvramHob(const NvramHobValues& plan) {
  std::vector<UINT8> data;
  PutU64(data, plan.NvAddress);
  PutU64(data, plan.BackupAddress);
  PutU32(data, plan.Size);
  PutU32(data, 0);
  PutU32(data, plan.Layout);
  const size_t offset = AddGuidHob(kNvramHobGuid, data);
  nvramDataOffset_ = offset;
  if (!firstNvram_) firstNvram_ = plan;
  return offset;
}

size_t HobListBuilder::AddPeiVariableHob(const EFI_GUID& vendor, const std::u16string& name,
                                         const std::vector<UINT8>& extra,
                                         std::optional<UINT16> sizeOverride) {
  std::vector<UINT8> tail;
  PutName(tail, name);
  tail.insert(tail.end(), extra.begin(), extra.end());
  std::vector<UINT8> record;
  // A tail too long for 16 bits never reaches the list with a wrapped Size, because AddGuidHob
  // then passes a length above kMaxHobLength and Append throws.
  PutU16(record, sizeOverride.value_or(static_cast<UINT16>(tail.size())));
  PutGuid(record, vendor);
  record.insert(record.end(), tail.begin(), tail.end());
  return AddGuidHob(kPeiVariableHobGuid, record);
}

size_t HobListBuilder::AddRawHob(UINT16 type, UINT16 lengthField,
                                 const std::vector<UINT8>& body) {
  if (sealed_) throw std::logic_error("HOB list already sealed");
  const size_t start = bytes_.size();
  PutU16(bytes_, type);
  PutU16(bytes_, lengthField);
  PutU32(bytes_, 0);
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return start + sizeof(EFI_HOB_GENERIC_HEADER);
}

void HobListBuilder::Seal() {
  if (sealed_) return;
  // Must come before sealed_ is set, as Append throws on a sealed list.
  Append(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), {});
  sealed_ = true;
  if (withHandoff_) {
    // The end pointer is the address of the end-of-list HOB.
    const UINT64 end = reinterpret_cast<UINT64>(bytes_.data() + bytes_.size() -
                                                sizeof(EFI_HOB_GENERIC_HEADER));
    SetU64At(bytes_, kHandoffEndOffset, end);
  }
}

UINT32 HobListBuilder::NvramHobLayout() const {
  if (!nvramDataOffset_) throw std::logic_error("no NVRAM HOB");
  // Two 8-byte addresses, Size and a zero word precede Layout: 8 + 8 + 4 + 4 = 24.
  return GetU32At(bytes_.data() + *nvramDataOffset_ + 24);
}

}  // namespace nvar::host
