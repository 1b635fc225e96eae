#include "tools/formats/edk2_store_reader.h"

#include <cstring>
#include <map>
#include <utility>

#include "nvar/variable_attributes.h"
#include "support/little_endian.h"
#include "tools/formats/edk2_store_format.h"
#include "tools/formats/efi_time.h"
#include "tools/image/flash_volume_format.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool {
namespace {

using namespace edk2;

[[noreturn]] void Damaged(const std::string& What) { throw UsageError("edk2 variable store: " + What); }

bool GuidAt(const std::vector<uint8_t>& b, size_t at, const EFI_GUID& g) {
  return b.size() >= at + sizeof(EFI_GUID) && GuidEqual(b.data() + at, &g);
}

std::string HexNumber(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%llx", static_cast<unsigned long long>(v));
  return t;
}

// Offset of the variable store header: behind the firmware volume header,
// or 0 for a bare store.
size_t StoreHeaderOffset(const std::vector<uint8_t>& b) {
  if (GuidAt(b, 0, kAuthenticatedStoreGuid) || GuidAt(b, 0, kPlainStoreGuid)) return 0;
  if (b.size() < kFvHeaderLength) Damaged("shorter than a firmware volume header");
  if (LoadLe32(b.data() + kFvSignatureOffset) != kFvSignature) Damaged("no firmware volume signature");
  if (!GuidAt(b, kFvFileSystemGuidOffset, kSystemNvDataFvGuid)) {
    Damaged("the firmware volume is not a variable volume (its file system GUID is not EFI_SYSTEM_NV_DATA_FV_GUID)");
  }
  const uint64_t length = LoadLe64(b.data() + kFvLengthOffset);
  if (length > b.size()) Damaged("the firmware volume is longer (" + HexNumber(length) + ") than the file");
  const size_t header = LoadLe16(b.data() + kFvHeaderLengthOffset);
  if (header < kFvHeaderLength || header % 2 != 0 || header > length) Damaged("bad firmware volume header length");
  uint16_t sum = 0;
  for (size_t i = 0; i < header; i += 2) sum = static_cast<uint16_t>(sum + LoadLe16(b.data() + i));
  if (sum != 0) Damaged("the firmware volume header checksum is wrong");
  return header;
}

struct Record {
  Edk2Variable Value;
  uint8_t State;
};

}  // namespace

bool LooksLikeEdk2Store(const std::vector<uint8_t>& b) {
  if (GuidAt(b, 0, kAuthenticatedStoreGuid) || GuidAt(b, 0, kPlainStoreGuid)) return true;
  return b.size() >= kFvHeaderLength && LoadLe32(b.data() + kFvSignatureOffset) == kFvSignature;
}

std::vector<Edk2Variable> ReadEdk2Store(const std::vector<uint8_t>& b) {
  const size_t store = StoreHeaderOffset(b);
  if (b.size() - store < kStoreHeaderSize) Damaged("no room for the variable store header");
  const bool authenticated = GuidAt(b, store, kAuthenticatedStoreGuid);
  if (!authenticated && !GuidAt(b, store, kPlainStoreGuid)) {
    Damaged("no variable store header (the signature GUID is neither the authenticated nor the plain form)");
  }
  const size_t size = LoadLe32(b.data() + store + kStoreSizeOffset);
  if (size < kStoreHeaderSize || size > b.size() - store) Damaged("the store size runs past the file");
  if (b[store + kStoreFormatOffset] != kStoreFormatted) Damaged("the store is not formatted");
  if (b[store + kStoreStateOffset] != kStoreHealthy) Damaged("the store is not marked healthy");
  const HeaderLayout& h = authenticated ? kAuthenticatedHeader : kPlainHeader;
  const size_t end = store + size;

  // Every record in order; the current value of a variable is its added
  // copy, or else its copy in deletion transition.
  std::vector<Record> records;
  size_t p = store + kStoreHeaderSize;
  while (p + h.Size <= end && LoadLe16(b.data() + p + kStartIdOffset) == kVariableStartId) {
    const uint8_t state = b[p + kStateOffset];
    if (state == kStateErased) break;  // a header whose write never began
    const size_t nameSize = LoadLe32(b.data() + p + h.NameSizeOffset);
    const size_t dataSize = LoadLe32(b.data() + p + h.DataSizeOffset);
    const std::string at = " (record at " + HexNumber(p) + ")";
    if (nameSize < 4 || nameSize % 2 != 0 || nameSize > end - p - h.Size) Damaged("bad name size" + at);
    if (dataSize > end - p - h.Size - nameSize) Damaged("the data runs past the store" + at);
    if (state != kStateHeaderValidOnly && state != kStateAdded && state != kStateInDeletedTransition &&
        state != kStateDeleted && state != kStateDeletedFromTransition) {
      Damaged("unknown variable state " + HexNumber(state) + at);
    }
    const uint8_t* name = b.data() + p + h.Size;
    std::u16string units;
    for (size_t i = 0; i + 2 < nameSize; i += 2) units.push_back(static_cast<char16_t>(LoadLe16(name + i)));
    if (LoadLe16(name + nameSize - 2) != 0 || units.find(u'\0') != std::u16string::npos) {
      Damaged("a name is not terminated where its size says" + at);
    }
    Record r;
    r.State = state;
    VariableEntry& v = r.Value.Variable;
    v.Name = units;
    std::memcpy(&v.Guid, b.data() + p + h.VendorGuidOffset, sizeof v.Guid);
    v.Attributes = LoadLe32(b.data() + p + kAttributesOffset);
    v.Data.assign(name + nameSize, name + nameSize + dataSize);
    if (authenticated) {
      r.Value.MonotonicCount = LoadLe64(b.data() + p + kMonotonicCountOffset);
      std::memcpy(r.Value.TimeStamp.data(), b.data() + p + kTimeStampOffset, kTimeStampSize);
      r.Value.PubKeyIndex = LoadLe32(b.data() + p + kPubKeyIndexOffset);
    }
    records.push_back(std::move(r));
    p += h.Size + nameSize + dataSize;
    p = (p + kVariableAlignment - 1) & ~(kVariableAlignment - 1);
  }

  using Key = std::pair<std::u16string, std::string>;
  std::map<Key, size_t> chosen;  // key -> index into records
  std::vector<Key> order;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.State != kStateAdded && r.State != kStateInDeletedTransition) continue;
    const VariableEntry& v = r.Value.Variable;
    const Key k{v.Name, std::string(reinterpret_cast<const char*>(&v.Guid), sizeof v.Guid)};
    const auto it = chosen.find(k);
    if (it == chosen.end()) {
      chosen[k] = i;
      order.push_back(k);
    } else if (r.State == kStateAdded || records[it->second].State == kStateInDeletedTransition) {
      it->second = i;  // an added copy wins; among equals the later one
    }
  }
  std::vector<Edk2Variable> out;
  for (const Key& k : order) {
    Edk2Variable v = records[chosen[k]].Value;
    if (v.Variable.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) {
      EfiTimeBytes t{};
      std::copy(v.TimeStamp.begin(), v.TimeStamp.end(), t.begin());
      const auto seconds = SecondsFromEfiTime(t);
      if (!seconds) {
        Damaged("\"" + Ucs2ToUtf8(v.Variable.Name) + "\" (" + GuidText(v.Variable.Guid) +
                ") has a time stamp that is not a valid date");
      }
      v.Variable.TimeValue = *seconds;
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace nvar::tool
