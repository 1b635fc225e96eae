#include "firmware/non_smm_half.h"

#include "nvar/variable_attributes.h"
#include "smm/smm_pages.h"
#include "store/store_ops.h"
#include "support/memory.h"
#include "support/ucs2_string.h"
#include "write/firmware_volume_layout.h"

namespace nvar::firmware {
namespace {

// Room for a request with a name and data of up to 64 KiB together.
constexpr UINTN kCommunicationBufferSize = 0x11000;

EFI_STATUS PeerReady() {
  FirmwarePlatform* p = ActivePlatform();
  if (p == nullptr) return EFI_NOT_READY;
  ++p->Peer.ReadyCalls;
  return EFI_SUCCESS;
}

EFI_STATUS AllocatePages(const EFI_BOOT_SERVICES* Bs, UINTN Bytes, UINT8** Out) {
  EFI_PHYSICAL_ADDRESS address = 0;
  const EFI_STATUS status = Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData,
                                              PagesFor(Bytes), &address);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  *Out = reinterpret_cast<UINT8*>(address);
  return EFI_SUCCESS;
}

// The index of the area the core loads: the backup when its state wins.
UINTN AreaInUse(const FirmwarePlatform& p) {
  if (p.Scan.StoreVolumes < 2) return 0;
  const UINTN size = p.Scan.AreaLength[0] < kAreaHeadSize ? p.Scan.AreaLength[0] : kAreaHeadSize;
  const AreaState main = HeadAreaState(p.Flash.Image + p.Scan.AreaOffset[0], size);
  const AreaState backup = HeadAreaState(p.Flash.Image + p.Scan.AreaOffset[1], size);
  return !PreferArea(main, backup) && AreaStateValid(backup) ? 1 : 0;
}

void Describe(NvarStore* Store, UINT8* Image, UINTN Size, UINT32 RecordsOffset, UINT8 Flags) {
  ZeroMem(Store, sizeof(*Store));
  Store->Begin = Image;
  Store->Size = Size;
  Store->RecordsOffset = RecordsOffset;
  Store->Flags = Flags;
  if (RecordsOffset < Size) {
    NvarStoreOpen(Store);
    NvarStoreScan(Store);
  }
}

}  // namespace

EFI_STATUS PrepareNonSmmHalf(FirmwarePlatform& Platform) {
  NonSmmHalf& peer = Platform.Peer;
  const EFI_BOOT_SERVICES* bs = Platform.FirmwareBs;
  peer.NvSize = Platform.Scan.AreaLength[0];
  if (EFI_ERROR(AllocatePages(bs, peer.NvSize, &peer.NvImage)) ||
      EFI_ERROR(AllocatePages(bs, kPeerVolatileSize, &peer.VolatileImage)) ||
      EFI_ERROR(AllocatePages(bs, kCommunicationBufferSize, &peer.Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  peer.BufferSize = kCommunicationBufferSize;
  CopyMem(peer.NvImage, Platform.Flash.Image + Platform.Scan.AreaOffset[AreaInUse(Platform)],
          peer.NvSize);
  SetMem(peer.VolatileImage, kPeerVolatileSize, 0xFF);
  UINT32 records = StoreRecordsOffset(peer.NvImage, peer.NvSize);
  if (records == 0) records = kFvHeaderLength + kFfsFileHeaderSize;
  ZeroMem(&peer.List, sizeof(peer.List));
  Describe(&peer.List.Stores[0], peer.NvImage, peer.NvSize, records, STORE_NON_VOLATILE);
  Describe(&peer.List.Stores[1], peer.VolatileImage, kPeerVolatileSize, 0, 0);
  peer.List.Count = 2;
  peer.List.Nv = &peer.List.Stores[0];
  peer.List.Volatile = &peer.List.Stores[1];

  ZeroMem(&peer.MailBox, sizeof(peer.MailBox));
  peer.MailBox.PeerStoreList = reinterpret_cast<UINT64>(&peer.List);
  peer.MailBox.PeerReady = reinterpret_cast<UINT64>(&PeerReady);
  peer.MailBox.PeerStatus = reinterpret_cast<UINT64>(peer.Status);
  return EFI_SUCCESS;
}

EFI_STATUS PeerGetVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes,
                           UINTN* DataSize, void* Data) {
  FirmwarePlatform* p = ActivePlatform();
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (p == nullptr || !StrEqualAscii(Name, "NvramMailBox") || !GuidEqual(Vendor, &SMM_VARIABLE_GUID)) {
    return EFI_NOT_FOUND;
  }
  const UINTN size = sizeof(p->Peer.MailBox);
  if (*DataSize < size) {
    *DataSize = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  CopyMem(Data, &p->Peer.MailBox, size);
  *DataSize = size;
  if (Attributes != nullptr) *Attributes = kAttributesBsRt;
  return EFI_SUCCESS;
}

}  // namespace nvar::firmware
