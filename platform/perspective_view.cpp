// "DremPerspectiveViewInfo", "...Xml" and "...Image": the header, XML text
// and image of the PerspectiveViewBlock that other firmware publishes in
// the SMM configuration table, each checked by its checksum; never written.
#include "nvar/platform_guids.h"
#include "platform/board_hooks.h"
#include "support/little_endian.h"
#include "support/memory.h"
#include "support/smm_configuration_table.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

// Block header: "$DPV", 4 bytes not read here, image checksum, image size,
// XML checksum, XML size; then the image and XML pointers (unaligned).
constexpr UINTN kHeaderSize = 18;
constexpr UINTN kImageChecksumAt = 8;
constexpr UINTN kImageSizeAt = 9;
constexpr UINTN kXmlChecksumAt = 13;
constexpr UINTN kXmlSizeAt = 14;
constexpr UINTN kImagePointerAt = 18;
constexpr UINTN kXmlPointerAt = 26;

// Item 0 is the header ("DremPerspectiveViewInfo").
constexpr UINTN ITEM_XML = 1;
constexpr UINTN ITEM_IMAGE = 2;
constexpr UINTN ITEM_NONE = 3;

constexpr const CHAR16* kItemNames[] = {u"DremPerspectiveViewInfo", u"DremPerspectiveViewXml",
                                        u"DremPerspectiveViewImage"};

UINTN ItemOf(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  if (!GuidEqual(VendorGuid, &DREM_PERSPECTIVE_VIEW_GUID)) return ITEM_NONE;
  for (UINTN i = 0; i < ITEM_NONE; ++i) {
    if (StrCmp(Name, kItemNames[i]) == 0) return i;
  }
  return ITEM_NONE;
}

UINT8 ByteSum(const UINT8* Bytes, UINTN Length) {
  UINT8 sum = 0;
  for (UINTN i = 0; i < Length; ++i) sum = static_cast<UINT8>(sum + Bytes[i]);
  return sum;
}

// The XML text or the image: its bytes and size once its checksum holds.
EFI_STATUS CheckedSection(const UINT8* Block, UINTN ChecksumAt, UINTN SizeAt, UINTN PointerAt,
                          const UINT8** Bytes, UINTN* Size) {
  const UINT32 size = LoadLe32(Block + SizeAt);
  const UINT8* bytes = reinterpret_cast<const UINT8*>(static_cast<UINTN>(LoadLe64(Block + PointerAt)));
  if (size != 0 && bytes == nullptr) return EFI_VOLUME_CORRUPTED;
  if (static_cast<UINT8>(ByteSum(bytes, size) + Block[ChecksumAt]) != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  *Bytes = bytes;
  *Size = size;
  return EFI_SUCCESS;
}

// Serves one of the three items; out of line, see PerspectiveViewReader.
[[gnu::noinline]] EFI_STATUS ServeItem(DriverState& Driver, const CHAR16* Name,
                                       const EFI_GUID* VendorGuid, UINT32* Attributes,
                                       UINTN* DataSize, void* Data) {
  const UINTN item = ItemOf(Name, VendorGuid);
  if (item == ITEM_NONE) return EFI_UNSUPPORTED;
  const auto* block =
      static_cast<const UINT8*>(FindSmmConfigurationTable(Driver.Smst, PERSPECTIVE_VIEW_BLOCK_GUID));
  if (block == nullptr) return EFI_NOT_FOUND;
  if (block[0] != '$' || block[1] != 'D' || block[2] != 'P' || block[3] != 'V' ||
      ByteSum(block, kHeaderSize) != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Attributes != nullptr) *Attributes = kBoardAttributesBsRt;
  const UINT8* answer = block;
  UINTN size = kHeaderSize;
  EFI_STATUS status = EFI_SUCCESS;
  if (item == ITEM_XML) {
    status = CheckedSection(block, kXmlChecksumAt, kXmlSizeAt, kXmlPointerAt, &answer, &size);
  } else if (item == ITEM_IMAGE) {
    status = CheckedSection(block, kImageChecksumAt, kImageSizeAt, kImagePointerAt, &answer, &size);
  }
  if (EFI_ERROR(status)) return status;
  const UINTN room = *DataSize;
  *DataSize = size;
  if (room < size) return EFI_BUFFER_TOO_SMALL;
  if (size != 0) CopyMem(Data, answer, size);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PerspectiveViewReader(DriverState& Driver, const CHAR16* Name,
                                 const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                 void* Data) {
  if (!GuidEqual(VendorGuid, &DREM_PERSPECTIVE_VIEW_GUID)) return EFI_UNSUPPORTED;
  return ServeItem(Driver, Name, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS PerspectiveViewWriteGuard(DriverState& /*Driver*/, const CHAR16* Name,
                                     const EFI_GUID* VendorGuid, UINT32 /*Attributes*/,
                                     UINTN /*DataSize*/, const void* /*Data*/) {
  return ItemOf(Name, VendorGuid) != ITEM_NONE ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED;
}

}  // namespace nvar
