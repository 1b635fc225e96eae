/*
 * Searches the platform's firmware volumes for the raw section of the defaults file and hands back
 * the first one found. The outputs are written only on success, and every failure after the
 * argument check is returned as EFI_NOT_FOUND.
 */
#include "nvar/firmware_volume.h"
#include "write/store_maintenance.h"

namespace nvar {

EFI_STATUS ReadFirmwareDefaults(DriverState& Driver, void** Buffer, UINTN* Size) {
  if (Buffer == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_BOOT_SERVICES* bs = Driver.BootServices;
  if (bs == nullptr || bs->LocateHandleBuffer == nullptr || bs->HandleProtocol == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr,
                                       &count, &handles)) ||
      handles == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS result = EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; ++i) {
    void* interface = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &interface)) ||
        interface == nullptr) {
      continue;
    }
    const auto* fv = static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL*>(interface);
    if (fv->ReadSection == nullptr) continue;
    // A null buffer on entry makes ReadSection allocate the section from pool, so ownership passes
    // to the caller with *Buffer.
    void* section = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    if (!EFI_ERROR(fv->ReadSection(fv, &FirmwareDefaultsFileGuid, EFI_SECTION_RAW, 0, &section,
                                   &size, &authentication)) &&
        section != nullptr) {
      *Buffer = section;
      *Size = size;
      result = EFI_SUCCESS;
      break;
    }
  }
  // LocateHandleBuffer allocated this array, so it is freed whether or not a section was found.
  bs->FreePool(handles);
  return result;
}

}  // namespace nvar
