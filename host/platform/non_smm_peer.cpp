/*
 * Builds the peer's two store images, the descriptors over them and a mailbox whose pointers lead
 * back to the list and the status bytes, then serves that mailbox through GetVariable. Prepare
 * drives the build in a fixed order: images first, then the mailbox bytes, the optional record in
 * the volatile image, and last the descriptors, which are opened and scanned over the finished
 * contents. The mailbox and the descriptors hold raw addresses into this object, so it must stay
 * alive and its images must not be reallocated while they are in use.
 */
#include "host/platform/non_smm_peer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/flash/nor_flash.h"
#include "host/platform/hob_bytes.h"
#include "store/store_ops.h"
#include "write/firmware_volume_layout.h"

namespace nvar::host {
namespace {

constexpr char16_t kMailBoxName[] = u"NvramMailBox";
constexpr UINT32 kMailBoxAttributes = 0x2 | 0x4;  // boot-service and runtime access
// Where a freshly formatted flash area puts its first record.
constexpr UINT32 kFormattedRecordsOffset = kFvHeaderLength + kFfsFileHeaderSize;

// Matches the whole name. A shorter name differs at its own terminator, so reading never runs past
// it, and a longer one fails the final test.
bool NameIs(const CHAR16* name, const char16_t* expected) {
  size_t i = 0;
  for (; expected[i] != 0; ++i) {
    if (name[i] != expected[i]) return false;
  }
  return name[i] == 0;
}

// The bytes of the area in use: the area whose file state wins, as the
// driver's own reload decides between main and backup.
std::vector<UINT8> AreaInUse(const PeerNvSource& source) {
  const auto content = source.Flash->Content();
  auto areaBytes = [&](UINT64 area) -> std::vector<UINT8> {
    const UINT64 base = source.Flash->Base();
    // An area outside the flash contents gives an empty vector, which the code below treats as
    // absent.
    if (area < base || area - base + source.Size > content.size()) return {};
    const auto* start = content.data() + (area - base);
    return std::vector<UINT8>(start, start + source.Size);
  };
  std::vector<UINT8> main = areaBytes(source.MainArea);
  std::vector<UINT8> backup = source.BackupArea != 0 ? areaBytes(source.BackupArea)
                                                     : std::vector<UINT8>{};
  const AreaState mainState =
      main.empty() ? AREA_STATE_NONE : HeadAreaState(main.data(), std::min(main.size(), kAreaHeadSize));
  const AreaState backupState =
      backup.empty() ? AREA_STATE_NONE
                     : HeadAreaState(backup.data(), std::min(backup.size(), kAreaHeadSize));
  // Backup wins only when main is not preferred and the backup's own state is valid; in every
  // other case main is returned.
  if (!backup.empty() && !PreferArea(mainState, backupState) && AreaStateValid(backupState)) {
    return backup;
  }
  // An unreadable main area stands in as erased flash of the full size, so the caller still gets
  // an image of source.Size bytes.
  if (main.empty()) main.assign(source.Size, 0xFF);
  return main;
}

}  // namespace

NonSmmPeer::NonSmmPeer(PeerOptions options) : options_(std::move(options)) {}

void NonSmmPeer::Prepare(const PeerNvSource& source, UINT64 readyFunction) {
  // A second build would reassign the images and reset the descriptors that were already handed
  // out by address.
  if (prepared_) return;
  PrepareNvImage(source);
  PrepareVolatileImage();
  BuildMailBox(readyFunction);
  // The record needs the finished mailbox bytes and must be in place before Describe scans the
  // volatile image, or the walk state would miss it.
  if (options_.MailBoxInVolatileImage && !options_.VolatileImage) WriteMailBoxRecord();
  std::memset(&list_, 0, sizeof(list_));
  list_.Layout = options_.Layout;
  UINT32 nvRecords = StoreRecordsOffset(nvImage_.data(), nvImage_.size());
  // An offset of 0 means no records area was found in the image. With flash behind it, the offset
  // becomes 72 + 24 = 96; an explicit NvRecordsOffset still overrides either result.
  if (nvRecords == 0 && source.Flash != nullptr && source.Size != 0) {
    nvRecords = kFormattedRecordsOffset;
  }
  nvRecords = options_.NvRecordsOffset.value_or(nvRecords);
  Describe(&list_.Stores[0], nvImage_, nvRecords, STORE_NON_VOLATILE);
  Describe(&list_.Stores[1], volatileImage_, 0, 0);
  list_.Count = 2;
  list_.Nv = &list_.Stores[0];
  list_.Volatile = &list_.Stores[1];
  prepared_ = true;
}

void NonSmmPeer::PrepareNvImage(const PeerNvSource& source) {
  // First match wins: NvImage, then NvImageBytes, then the flash area in use, then an erased
  // image.
  if (options_.NvImage) {
    nvImage_.assign(options_.NvImage->begin(), options_.NvImage->end());
  } else if (options_.NvImageBytes) {
    nvImage_.assign(options_.NvImageBytes->begin(), options_.NvImageBytes->end());
  } else if (source.Flash != nullptr && source.Size != 0) {
    const std::vector<UINT8> area = AreaInUse(source);
    nvImage_.assign(area.begin(), area.end());
  } else {
    const UINTN size = options_.NvSize.value_or(source.Size != 0 ? source.Size : kPeerDefaultNvSize);
    nvImage_.assign(size, 0xFF);
  }
}

void NonSmmPeer::PrepareVolatileImage() {
  if (options_.VolatileImage) {
    volatileImage_.assign(options_.VolatileImage->begin(), options_.VolatileImage->end());
  } else {
    volatileImage_.assign(options_.VolatileSize.value_or(kPeerVolatileSize), 0xFF);
  }
}

void NonSmmPeer::Describe(NvarStore* store, PageBytes& image, UINT32 recordsOffset,
                          UINT8 flags) {
  std::memset(store, 0, sizeof(*store));
  store->Begin = image.empty() ? nullptr : image.data();
  store->Size = image.size();
  store->RecordsOffset = recordsOffset;
  store->Flags = flags;
  store->Backend = nullptr;
  // The peer's own reader opens its images the same way the SMM half does;
  // the descriptors then carry the same walk state.
  if (store->Begin != nullptr && recordsOffset < image.size()) {
    NvarStoreOpen(store);
    NvarStoreScan(store);
  }
}

void NonSmmPeer::BuildMailBox(UINT64 readyFunction) {
  std::vector<UINT8> bytes;
  // Layout: list address at 0, ready function at 8, status address at 16, the two option bytes at
  // 24 and 25, zeros up to 32.
  PutU64(bytes, reinterpret_cast<UINT64>(&list_));
  PutU64(bytes, readyFunction);
  PutU64(bytes, reinterpret_cast<UINT64>(status_.data()));
  PutU8(bytes, options_.CommitPeerNv);
  PutU8(bytes, options_.EraseSuperseded);
  while (bytes.size() < kMailBoxSize) bytes.push_back(0);
  std::memcpy(mailBox_.data(), bytes.data(), kMailBoxSize);
}

void NonSmmPeer::WriteMailBoxRecord() {
  // One full record at the start of the records area: live, runtime, ASCII
  // name, inline GUID (so the image needs no GUID table), the 32 bytes.
  std::vector<UINT8> record;
  PutU32(record, 0x5241564E);  // "NVAR"
  PutU16(record, 0);           // Size, set below
  record.push_back(0xFF);      // Next: none
  record.push_back(0xFF);
  record.push_back(0xFF);
  record.push_back(0x80 | 0x01 | 0x02 | 0x04);
  PutGuid(record, SMM_VARIABLE_GUID);
  for (const char16_t* c = kMailBoxName; *c != 0; ++c) record.push_back(static_cast<UINT8>(*c));
  record.push_back(0);
  record.insert(record.end(), mailBox_.begin(), mailBox_.end());
  // The total size goes in little-endian after the signature: 10 header bytes + 16 GUID + 13 name
  // with terminator + 32 mailbox = 71, so 0x47 then 0x00.
  record[4] = static_cast<UINT8>(record.size());
  record[5] = static_cast<UINT8>(record.size() >> 8);
  // A volatile image too small for the record stays as it was, and MailBoxRecordOffset stays
  // empty.
  if (record.size() > volatileImage_.size()) return;
  std::memcpy(volatileImage_.data(), record.data(), record.size());
  mailBoxRecord_ = 0;
}

EFI_STATUS NonSmmPeer::GetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                                   UINTN* dataSize, void* data) {
  ++getVariableCalls_;
  if (name == nullptr || vendor == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (!options_.PublishMailBox || !NameIs(name, kMailBoxName) ||
      !GuidEqual(vendor, &SMM_VARIABLE_GUID)) {
    return EFI_NOT_FOUND;
  }
  const std::vector<UINT8> value =
      options_.MailBoxOverride ? *options_.MailBoxOverride
                               : std::vector<UINT8>(mailBox_.begin(), mailBox_.end());
  // A caller may pass size 0 and a null buffer first: it gets the needed size, 32 for the default
  // record, and calls again. The null check therefore comes after this one.
  if (*dataSize < value.size()) {
    *dataSize = value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !value.empty()) return EFI_INVALID_PARAMETER;
  if (!value.empty()) std::memcpy(data, value.data(), value.size());
  *dataSize = value.size();
  if (attributes != nullptr) *attributes = kMailBoxAttributes;
  return EFI_SUCCESS;
}

EFI_STATUS NonSmmPeer::Ready() {
  ++readyCalls_;
  return options_.ReadyStatus;
}

}  // namespace nvar::host
