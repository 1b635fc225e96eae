/*
 * Assembles the byte image of a HOB variable store through chained calls. Add and AddRaw collect
 * aligned records in one buffer, and Build puts the header in front of a copy of it, so it can be
 * called repeatedly and between additions. The overrides change only what the size fields say,
 * never the bytes that follow, which lets an image contradict itself.
 */
#include "host/platform/hob_variable_store_builder.h"

#include "host/platform/hob_bytes.h"
#include "host/platform/hob_guids.h"

namespace nvar::host {
namespace {

void PadTo4(std::vector<UINT8>& bytes) {
  // Positions count from the image start; records begin at offset 28, a
  // multiple of 4, so padding the record area to 4 aligns the image too.
  while (bytes.size() % 4 != 0) bytes.push_back(0xFF);
}

}  // namespace

HobVariableStoreBuilder::HobVariableStoreBuilder(HobStoreForm form)
    : form_(form),
      signature_(form == HobStoreForm::Authenticated ? kAuthHobVariableStoreGuid
                                                     : kPlainHobVariableStoreGuid) {}

HobVariableStoreBuilder& HobVariableStoreBuilder::Signature(const EFI_GUID& guid) {
  signature_ = guid;
  return *this;
}
HobVariableStoreBuilder& HobVariableStoreBuilder::Format(UINT8 value) {
  format_ = value;
  return *this;
}
HobVariableStoreBuilder& HobVariableStoreBuilder::State(UINT8 value) {
  state_ = value;
  return *this;
}
HobVariableStoreBuilder& HobVariableStoreBuilder::SizeOverride(UINT32 value) {
  sizeOverride_ = value;
  return *this;
}

HobVariableStoreBuilder& HobVariableStoreBuilder::Add(const HobStoreRecord& r) {
  // Padding goes in front of a record, not behind it, so the last record ends the image unpadded.
  // A plain record with name "A" and 3 data bytes takes 32 + 4 + 3 = 39 bytes; the next one starts
  // at 40.
  PadTo4(records_);
  std::vector<UINT8> name;
  PutName(name, r.Name);
  // An override replaces the stated size only; the full name and data are still appended below.
  const UINT32 nameSize = r.NameSizeOverride.value_or(static_cast<UINT32>(name.size()));
  const UINT32 dataSize = r.DataSizeOverride.value_or(static_cast<UINT32>(r.Data.size()));
  PutU16(records_, r.Marker);
  PutU8(records_, r.State);
  PutU8(records_, 0);
  PutU32(records_, r.Attributes);
  // These 8 + 16 + 4 = 28 extra bytes are the difference between the 60-byte and the 32-byte
  // record head.
  if (form_ == HobStoreForm::Authenticated) {
    PutU64(records_, 0);                          // Counter
    for (int i = 0; i < 16; ++i) PutU8(records_, 0);  // Time
    PutU32(records_, 0);                          // KeyIndex
  }
  PutU32(records_, nameSize);
  PutU32(records_, dataSize);
  PutGuid(records_, r.Vendor);
  records_.insert(records_.end(), name.begin(), name.end());
  records_.insert(records_.end(), r.Data.begin(), r.Data.end());
  return *this;
}

HobVariableStoreBuilder& HobVariableStoreBuilder::AddRaw(const std::vector<UINT8>& bytes) {
  PadTo4(records_);
  records_.insert(records_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<UINT8> HobVariableStoreBuilder::Build() const {
  std::vector<UINT8> image;
  PutGuid(image, signature_);
  // Includes the padding between records: one 39-byte record gives 28 + 39 = 67.
  const size_t total = kHeaderSize + records_.size();
  PutU32(image, sizeOverride_.value_or(static_cast<UINT32>(total)));
  PutU8(image, format_);
  PutU8(image, state_);
  for (int i = 0; i < 6; ++i) PutU8(image, 0);
  image.insert(image.end(), records_.begin(), records_.end());
  return image;
}

// Follows the form alone, so a signature replaced through Signature does not change the HOB name.
const EFI_GUID& HobVariableStoreBuilder::HobName() const {
  return form_ == HobStoreForm::Authenticated ? kAuthHobVariableStoreGuid
                                              : kPlainHobVariableStoreGuid;
}

}  // namespace nvar::host
