#include "tools/formats/edk2_store_layout.h"

#include <algorithm>
#include <cstring>

#include "support/byte_reader.h"
#include "support/little_endian.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool::edk2 {
namespace {

constexpr size_t kFtwCrcOffset = 16;
constexpr size_t kFtwStateOffset = 20;

bool GuidAt(const uint8_t* p, const EFI_GUID& Guid) { return std::memcmp(p, &Guid, sizeof Guid) == 0; }

uint16_t Sum16(const uint8_t* p, size_t Size) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < Size; i += 2) sum = static_cast<uint16_t>(sum + LoadLe16(p + i));
  return sum;
}

std::optional<StoreLayout> Fail(std::string* Why, const std::string& Reason) {
  if (Why) *Why = Reason;
  return std::nullopt;
}

// Reads the volume header fields and the block map; fails on anything a
// store volume cannot hold.
std::optional<StoreLayout> ParseVolumeHeader(const std::vector<uint8_t>& File, std::string* Why) {
  if (File.size() < kFvFixedHeaderSize + kBlockMapEntrySize) {
    return Fail(Why, "too short for a firmware volume header");
  }
  const uint8_t* p = File.data();
  if (!GuidAt(p + kFvFileSystemGuidOffset, kSystemNvDataFvGuid) || LoadLe32(p + kFvSignatureOffset) != kFvSignature) {
    return Fail(Why, "not an edk2 variable store volume (no \"_FVH\" volume of the NV data file system)");
  }
  StoreLayout l;
  ByteReader r(p + kFvLengthOffset, File.size() - kFvLengthOffset);
  UINT32 signature = 0;
  UINT16 checksum = 0, extHeader = 0;
  UINT8 reserved = 0;
  r.GetU64(&l.FvLength);
  r.GetU32(&signature);
  r.GetU32(&l.FvAttributes);
  r.GetU16(&l.FvHeaderLength);
  r.GetU16(&checksum);
  r.GetU16(&extHeader);
  r.GetU8(&reserved);
  r.GetU8(&l.FvRevision);
  if (l.FvLength > File.size() ||
      !std::all_of(File.begin() + static_cast<std::ptrdiff_t>(l.FvLength), File.end(),
                   [](uint8_t b) { return b == 0; })) {
    return Fail(Why, "volume length " + std::to_string(l.FvLength) + " is neither the file size " +
                         std::to_string(File.size()) + " nor followed by zeros to its end");
  }
  l.FileSize = File.size();
  if (l.FvHeaderLength < kFvFixedHeaderSize + 2 * kBlockMapEntrySize || l.FvHeaderLength % 4 != 0 ||
      l.FvHeaderLength > l.FvLength) {
    return Fail(Why, "volume header length " + std::to_string(l.FvHeaderLength) + " is impossible");
  }
  if (Sum16(p, l.FvHeaderLength) != 0) return Fail(Why, "volume header checksum is wrong");
  if (extHeader != 0) return Fail(Why, "volume has an extended header, which a variable store never has");
  ByteReader map(p + kFvFixedHeaderSize, l.FvHeaderLength - kFvFixedHeaderSize);
  uint64_t covered = 0;
  for (;;) {
    BlockMapEntry e;
    if (!map.GetU32(&e.NumBlocks) || !map.GetU32(&e.Length)) return Fail(Why, "block map has no end");
    if (e.NumBlocks == 0 && e.Length == 0) break;
    if (e.NumBlocks == 0 || e.Length == 0) return Fail(Why, "block map holds an empty entry");
    covered += uint64_t{e.NumBlocks} * e.Length;
    l.Blocks.push_back(e);
  }
  // A padded volume's block map may describe the whole flash part, as
  // AAVMF_VARS*.fd's does (256 blocks of 256 KiB for a 768 KiB volume).
  if (l.Blocks.empty() || (covered != l.FvLength && covered != l.FileSize)) {
    return Fail(Why, "block map does not cover the volume");
  }
  return l;
}

bool ParseStoreHeader(const std::vector<uint8_t>& File, StoreLayout& l, std::string* Why) {
  if (File.size() - l.FvHeaderLength < kStoreHeaderSize) {
    Fail(Why, "no room for a variable store header");
    return false;
  }
  const uint8_t* s = File.data() + l.FvHeaderLength;
  if (GuidAt(s, kAuthenticatedStoreGuid)) {
    l.Authenticated = true;
  } else if (GuidAt(s, kPlainStoreGuid)) {
    l.Authenticated = false;
  } else {
    Fail(Why, "the volume holds no variable store header");
    return false;
  }
  l.StoreSize = LoadLe32(s + kStoreSizeOffset);
  if (s[kStoreFormatOffset] != kStoreFormatted || s[kStoreStateOffset] != kStoreHealthy) {
    Fail(Why, "the variable store is not formatted and healthy");
    return false;
  }
  if (l.StoreSize < kStoreHeaderSize || l.VariablesEnd() > l.FvLength) {
    Fail(Why, "variable store size " + std::to_string(l.StoreSize) + " does not fit the volume");
    return false;
  }
  return true;
}

// The working block sits on a block boundary behind the store.
bool FindWorkingBlock(const std::vector<uint8_t>& File, StoreLayout& l, std::string* Why) {
  const uint64_t block = l.Blocks.front().Length;
  for (uint64_t at = (l.VariablesEnd() + block - 1) / block * block; at + kFtwHeaderSize <= l.FvLength;
       at += block) {
    if (!GuidAt(File.data() + at, kFtwWorkingBlockGuid)) continue;
    const uint64_t queue = LoadLe64(File.data() + at + 24);
    if (queue > l.FvLength - at - kFtwHeaderSize) {
      Fail(Why, "fault-tolerant-write working block runs past the volume");
      return false;
    }
    l.FtwOffset = at;
    l.FtwWriteQueueSize = queue;
    return true;
  }
  Fail(Why, "no fault-tolerant-write working block behind the variable store");
  return false;
}

void EncodeFtwHeader(const StoreLayout& l, uint8_t* w) {
  std::memcpy(w, &kFtwWorkingBlockGuid, sizeof kFtwWorkingBlockGuid);
  StoreLe32(w + kFtwCrcOffset, 0xFFFFFFFFu);
  std::memset(w + kFtwStateOffset, 0xFF, 4);
  StoreLe64(w + 24, l.FtwWriteQueueSize);
  StoreLe32(w + kFtwCrcOffset, Crc32(w, kFtwHeaderSize));
  w[kFtwStateOffset] = kFtwWorkingBlockValid;
}

}  // namespace

StoreLayout DebianOvmfVars4MLayout() {
  StoreLayout l;
  l.FvLength = 0x84000;
  l.FvAttributes = 0x0004FEFF;
  l.FvRevision = 2;
  l.FvHeaderLength = kFvFixedHeaderSize + 2 * kBlockMapEntrySize;
  l.Blocks = {{0x84, 0x1000}};
  l.Authenticated = true;
  l.StoreSize = 0x40000 - l.FvHeaderLength;
  l.FtwOffset = 0x41000;
  l.FtwWriteQueueSize = 0x1000 - kFtwHeaderSize;
  l.FileSize = l.FvLength;
  return l;
}

std::optional<StoreLayout> ParseStoreLayout(const std::vector<uint8_t>& File, std::string* Why) {
  std::optional<StoreLayout> l = ParseVolumeHeader(File, Why);
  if (!l || !ParseStoreHeader(File, *l, Why) || !FindWorkingBlock(File, *l, Why)) return std::nullopt;
  return l;
}

std::vector<uint8_t> EmptyStoreFile(const StoreLayout& l) {
  std::vector<uint8_t> f(std::max(l.FileSize, l.FvLength), 0xFF);
  std::fill(f.begin() + static_cast<std::ptrdiff_t>(l.FvLength), f.end(), 0);
  // Layouts come from DebianOvmfVars4MLayout or ParseStoreLayout, which
  // guarantee the headers fit; anything else gets erased bytes only.
  if (l.FvHeaderLength < kFvFixedHeaderSize + kBlockMapEntrySize * (l.Blocks.size() + 1) ||
      l.StoreSize < kStoreHeaderSize ||
      l.VariablesEnd() > f.size() || l.FtwOffset + kFtwHeaderSize > f.size()) {
    return f;
  }
  uint8_t* p = f.data();
  std::memset(p, 0, l.FvHeaderLength);
  std::memcpy(p + kFvFileSystemGuidOffset, &kSystemNvDataFvGuid, sizeof kSystemNvDataFvGuid);
  StoreLe64(p + kFvLengthOffset, l.FvLength);
  StoreLe32(p + kFvSignatureOffset, kFvSignature);
  StoreLe32(p + kFvAttributesOffset, l.FvAttributes);
  StoreLe16(p + kFvHeaderLengthOffset, l.FvHeaderLength);
  p[kFvRevisionOffset] = l.FvRevision;
  uint8_t* map = p + kFvFixedHeaderSize;
  for (const BlockMapEntry& e : l.Blocks) {
    StoreLe32(map, e.NumBlocks);
    StoreLe32(map + 4, e.Length);
    map += kBlockMapEntrySize;
  }
  StoreLe16(p + kFvChecksumOffset, static_cast<uint16_t>(0x10000 - Sum16(p, l.FvHeaderLength)));

  uint8_t* s = p + l.FvHeaderLength;
  const EFI_GUID& store = l.Authenticated ? kAuthenticatedStoreGuid : kPlainStoreGuid;
  std::memcpy(s, &store, sizeof store);
  StoreLe32(s + kStoreSizeOffset, l.StoreSize);
  s[kStoreFormatOffset] = kStoreFormatted;
  s[kStoreStateOffset] = kStoreHealthy;
  std::memset(s + kStoreStateOffset + 1, 0, kStoreHeaderSize - kStoreStateOffset - 1);
  EncodeFtwHeader(l, p + l.FtwOffset);
  return f;
}

void EncodeVariableHeader(const VariableHeader& h, bool Authenticated, uint8_t* w) {
  const HeaderLayout& l = Authenticated ? kAuthenticatedHeader : kPlainHeader;
  std::memset(w, 0, l.Size);
  StoreLe16(w + kStartIdOffset, kVariableStartId);
  w[kStateOffset] = h.State;
  StoreLe32(w + kAttributesOffset, h.Attributes);
  if (Authenticated) {
    StoreLe64(w + kMonotonicCountOffset, h.MonotonicCount);
    std::memcpy(w + kTimeStampOffset, h.TimeStamp.data(), kTimeStampSize);
    StoreLe32(w + kPubKeyIndexOffset, h.PubKeyIndex);
  }
  StoreLe32(w + l.NameSizeOffset, h.NameSize);
  StoreLe32(w + l.DataSizeOffset, h.DataSize);
  std::memcpy(w + l.VendorGuidOffset, &h.VendorGuid, sizeof h.VendorGuid);
}

uint64_t NextVariableOffset(uint64_t Offset, const VariableHeader& h, bool Authenticated) {
  const uint64_t end =
      Offset + (Authenticated ? kAuthenticatedHeader : kPlainHeader).Size + uint64_t{h.NameSize} + h.DataSize;
  return (end + kVariableAlignment - 1) / kVariableAlignment * kVariableAlignment;
}

uint32_t Crc32(const uint8_t* Data, size_t Size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < Size; ++i) {
    crc ^= Data[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace nvar::tool::edk2
