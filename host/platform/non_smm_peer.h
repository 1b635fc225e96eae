// NonSmmPeer: the non-SMM half of the variable driver, as far as the SMM
// driver meets it. It owns, in ordinary (non-SMRAM) memory:
// - its StoreList with a non-volatile and a volatile NvarStore descriptor
//   in the shared 72-byte layout, opened over its two images;
// - the images: the volatile one (64 KiB by default) and the non-volatile
//   one (the NVRAM HOB's size, 0x30000 without a HOB);
// - the 32-byte "NvramMailBox" record it publishes under SMM_VARIABLE_GUID
//   through the runtime services' GetVariable;
// - PeerReady, the function the SMM half calls once when it has taken over
//   (records the call; its answer is configurable);
// - the two PeerStatus bytes: MirrorLost, then the MIRROR_* bits.
//
// Prepare builds all of it; the platform calls it before handing out the
// system table. The peer's images are not copied anywhere by the peer:
// after start-up only the SMM half writes into them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "host/page_bytes.h"
#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/nvar_store.h"
#include "nvar/store_list.h"

namespace nvar::host {

class NorFlash;

inline constexpr UINTN kPeerVolatileSize = 0x10000;
inline constexpr UINTN kPeerDefaultNvSize = 0x30000;
inline constexpr size_t kMailBoxSize = 32;
inline constexpr UINT8 kPeerMirrorNv = 0x01;
inline constexpr UINT8 kPeerMirrorVolatile = 0x02;

struct PeerOptions {
  // "NvramMailBox" is published (else GetVariable answers EFI_NOT_FOUND).
  bool PublishMailBox = true;
  // Bytes served instead of the 32-byte record (to test other sizes).
  std::optional<std::vector<UINT8>> MailBoxOverride;
  UINT8 CommitPeerNv = 0;
  UINT8 EraseSuperseded = 0;
  // PeerReady's answer.
  EFI_STATUS ReadyStatus = EFI_SUCCESS;
  // Pre-filled images; their length is the descriptor's Size. Without one
  // the volatile image is erased (0xFF) and the non-volatile one is a copy
  // of the flash area in use (erased without flash).
  std::optional<std::vector<UINT8>> VolatileImage;
  std::optional<std::vector<UINT8>> NvImage;
  // The same pre-filled non-volatile image, given as bytes that the peer
  // copies when it is prepared (they must stay valid until then), so that
  // an image already in memory is not copied twice. NvImage wins.
  std::optional<std::span<const UINT8>> NvImageBytes;
  std::optional<UINTN> VolatileSize;  // of an erased volatile image
  std::optional<UINTN> NvSize;        // of a non-volatile image taken from nothing
  // RecordsOffset of the non-volatile descriptor. Default: where the
  // records of the flash area in use start (0 without flash). For erased
  // flash, where the driver's formatting puts them (72 + 24).
  std::optional<UINT32> NvRecordsOffset;
  UINT32 Layout = 0;  // the peer StoreList's Layout word
  // The published record is also a live variable of the erased volatile
  // image (its first record), as the non-SMM half keeps it; start-up's
  // deletion then reaches the peer through mirroring. Not applied to a
  // pre-filled volatile image.
  bool MailBoxInVolatileImage = true;
};

// Where the flash-backed non-volatile store lies, as the NVRAM HOB says.
struct PeerNvSource {
  const NorFlash* Flash = nullptr;
  UINT64 MainArea = 0;
  UINT64 BackupArea = 0;
  UINTN Size = 0;  // 0: no NVRAM HOB
};

class NonSmmPeer {
 public:
  explicit NonSmmPeer(PeerOptions options);
  NonSmmPeer(const NonSmmPeer&) = delete;
  NonSmmPeer& operator=(const NonSmmPeer&) = delete;

  PeerOptions& Options() { return options_; }

  // Builds the images, descriptors, StoreList and the mailbox record.
  // readyFunction is the address PeerReady publishes. Idempotent.
  void Prepare(const PeerNvSource& source, UINT64 readyFunction);
  bool Prepared() const { return prepared_; }

  // The runtime GetVariable of the non-SMM environment: "NvramMailBox"
  // under SMM_VARIABLE_GUID, following the UEFI size rules; every other
  // name is EFI_NOT_FOUND.
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                         UINTN* dataSize, void* data);
  size_t GetVariableCalls() const { return getVariableCalls_; }

  // PeerReady's behaviour (the platform's context-less function calls it).
  EFI_STATUS Ready();
  size_t ReadyCalls() const { return readyCalls_; }

  StoreList* List() { return &list_; }
  NvarStore* Nv() { return list_.Nv; }
  NvarStore* Volatile() { return list_.Volatile; }
  PageBytes& NvImage() { return nvImage_; }
  PageBytes& VolatileImage() { return volatileImage_; }
  const std::array<UINT8, kMailBoxSize>& MailBox() const { return mailBox_; }
  // Offset of the "NvramMailBox" record in the volatile image, when written.
  std::optional<size_t> MailBoxRecordOffset() const { return mailBoxRecord_; }

  UINT8* Status() { return status_.data(); }
  UINT8 MirrorLost() const { return status_[0]; }
  UINT8 MirrorBits() const { return status_[1]; }
  void SetMirrorLost(UINT8 value) { status_[0] = value; }
  void ClearMirrorBits() { status_[1] = 0; }

 private:
  void PrepareNvImage(const PeerNvSource& source);
  void PrepareVolatileImage();
  void Describe(NvarStore* store, PageBytes& image, UINT32 recordsOffset, UINT8 flags);
  void BuildMailBox(UINT64 readyFunction);
  void WriteMailBoxRecord();

  PeerOptions options_;
  bool prepared_ = false;
  StoreList list_{};
  PageBytes nvImage_;
  PageBytes volatileImage_;
  std::array<UINT8, kMailBoxSize> mailBox_{};
  std::array<UINT8, 2> status_{};
  std::optional<size_t> mailBoxRecord_;
  size_t getVariableCalls_ = 0;
  size_t readyCalls_ = 0;
};

}  // namespace nvar::host
