/*
 * Keeps file sections in memory and answers the ReadSection call of an
 * EFI_FIRMWARE_VOLUME2_PROTOCOL from them. AddSection and RemoveFile change one ordered map;
 * ReadSection looks up name, type and instance there, then copies the bytes into the caller's
 * buffer or a new pool block. A status set through FailReads takes the place of the lookup.
 */
#include "host/platform/firmware_volume_service.h"

#include <cstring>
#include <tuple>

#include "host/platform/boot_pool.h"

namespace nvar::host {

bool FirmwareVolumeService::Key::operator<(const Key& other) const {
  // Orders by the raw GUID bytes, not by field values; the map only needs the order to be
  // consistent.
  const int byName = std::memcmp(&Name, &other.Name, sizeof(EFI_GUID));
  if (byName != 0) return byName < 0;
  return std::tie(Type, Instance) < std::tie(other.Type, other.Instance);
}

FirmwareVolumeService::FirmwareVolumeService(BootPool& pool) : pool_(pool) {}

void FirmwareVolumeService::AddSection(const EFI_GUID& name, UINT8 type, std::vector<UINT8> bytes,
                                       UINTN instance) {
  sections_[Key{name, type, instance}] = std::move(bytes);
}

void FirmwareVolumeService::RemoveFile(const EFI_GUID& name) {
  for (auto it = sections_.begin(); it != sections_.end();) {
    // erase returns the next valid iterator; advancing the erased one would be undefined.
    it = GuidEqual(&it->first.Name, &name) ? sections_.erase(it) : std::next(it);
  }
}

EFI_STATUS FirmwareVolumeService::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL*,
                                              const EFI_GUID* name, UINT8 type, UINTN instance,
                                              void** buffer, UINTN* bufferSize,
                                              UINT32* authenticationStatus) {
  // Runs before the checks, so rejected and failing calls count too.
  ++reads_;
  if (name == nullptr || buffer == nullptr || bufferSize == nullptr ||
      authenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (failure_ != EFI_SUCCESS) return failure_;
  auto it = sections_.find(Key{*name, type, instance});
  if (it == sections_.end()) return EFI_NOT_FOUND;
  const std::vector<UINT8>& bytes = it->second;
  *authenticationStatus = 0;
  if (*buffer == nullptr) {
    void* block = nullptr;
    // On failure *buffer stays null and *bufferSize keeps the caller's value.
    if (EFI_ERROR(pool_.AllocatePool(EfiBootServicesData, bytes.size(), &block))) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    *buffer = block;
    *bufferSize = bytes.size();
    return EFI_SUCCESS;
  }
  const UINTN room = *bufferSize;
  // A 10-byte section read with room 4 copies 4 bytes, reports size 10 and returns the warning.
  const UINTN copied = room < bytes.size() ? room : bytes.size();
  if (copied != 0) std::memcpy(*buffer, bytes.data(), copied);
  *bufferSize = bytes.size();
  return copied < bytes.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

}  // namespace nvar::host
