// DriverSession: the real driver booted on a flash image, served as the
// operating system would be served.
//
// The session puts the image's bytes into a simulated NOR flash part,
// builds the HOB list with the NVRAM HOB for the store areas found in the
// image, offers the built-in defaults file through a firmware-volume
// protocol, starts the non-SMM peer and calls the driver's entry point. It
// then runs the lifecycle up to the requested phase and sends every request
// as an SMM communication buffer through the peer's variable client. The
// caller writes FlashContent() back to the file when (and only when) its
// command changes variables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "tools/image/image_scan.h"
#include "tools/cli/lifecycle_phase.h"

namespace nvar::tool {


class DriverSession {
 public:
  // Boots the driver on a flash part that takes over Image's bytes;
  // BootStatus() tells whether its entry point succeeded.
  DriverSession(std::vector<uint8_t> Image, const ImageLayout& Layout, Phase P);
  ~DriverSession();
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  EFI_STATUS BootStatus() const;

  // Room, when given, is the data room of the first request (a larger
  // value takes a second one with the size the first reported).
  EFI_STATUS GetVariable(const std::u16string& Name, const EFI_GUID& Guid, uint32_t* Attributes,
                         std::vector<uint8_t>* Data, std::optional<size_t> Room = std::nullopt);
  // Name and Guid: the previous variable on entry (empty name: start), the
  // next one on success.
  EFI_STATUS GetNextVariableName(std::u16string* Name, EFI_GUID* Guid);
  EFI_STATUS SetVariable(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                         const std::vector<uint8_t>& Data);
  EFI_STATUS QueryVariableInfo(uint32_t Attributes, uint64_t* MaximumStorage,
                               uint64_t* RemainingStorage, uint64_t* MaximumVariable);
  // The store-update protocol's ApplyStoreImage with Commit: the image's
  // variables become the store's content, the current store's preserved
  // variables and boot options carried over.
  EFI_STATUS ApplyStoreImage(std::vector<uint8_t>& StoreImage);

  // Calls Observer at each report the driver makes that it is about to
  // rewrite a whole store image, before the rewrite changes the flash part
  // (an empty function stops it).
  void OnStoreRewrite(std::function<void()> Observer);

  // The whole image file as the flash part now holds it.
  // The flash part's bytes in place, valid while the session lives.
  std::span<const uint8_t> FlashView() const;
  std::vector<uint8_t> FlashContent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nvar::tool
