// FirmwareVolumeService: an EFI_FIRMWARE_VOLUME2_PROTOCOL whose ReadSection
// serves files held in memory, by file name GUID, section type and
// instance. Used for the built-in defaults file.
//
// ReadSection follows the protocol: with *Buffer null the section is copied
// into a new boot-services pool block that the caller frees with FreePool;
// with a buffer, *BufferSize is its room: a short buffer is filled with
// the first bytes and EFI_WARN_BUFFER_TOO_SMALL is returned with the full
// size. Unknown file: EFI_NOT_FOUND; known file without that section
// (or instance): EFI_NOT_FOUND.
#pragma once

#include <map>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/firmware_volume.h"

namespace nvar::host {

class BootPool;

class FirmwareVolumeService {
 public:
  explicit FirmwareVolumeService(BootPool& pool);

  EFI_FIRMWARE_VOLUME2_PROTOCOL* Protocol() { return &protocol_; }
  // Adds (or replaces) section `instance` of `type` in file `name`.
  void AddSection(const EFI_GUID& name, UINT8 type, std::vector<UINT8> bytes,
                  UINTN instance = 0);
  void RemoveFile(const EFI_GUID& name);
  // Makes every ReadSection fail with status (EFI_SUCCESS restores).
  void FailReads(EFI_STATUS status) { failure_ = status; }
  size_t Reads() const { return reads_; }

  EFI_STATUS ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self, const EFI_GUID* name,
                         UINT8 type, UINTN instance, void** buffer, UINTN* bufferSize,
                         UINT32* authenticationStatus);

 private:
  struct Key {
    EFI_GUID Name;
    UINT8 Type;
    UINTN Instance;
    bool operator<(const Key& other) const;
  };
  BootPool& pool_;
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol_{};
  std::map<Key, std::vector<UINT8>> sections_;
  EFI_STATUS failure_ = EFI_SUCCESS;
  size_t reads_ = 0;
};

}  // namespace nvar::host
