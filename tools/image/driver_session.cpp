#include "tools/image/driver_session.h"

#include <stdexcept>

#include "host/flash/nor_flash.h"
#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "nvar/store_update_protocol_table.h"
#include "smm/driver_entry.h"
#include "tools/image/boot_manager_state.h"
#include "tools/image/image_platform.h"

namespace nvar::tool {
namespace {

// The data room of a first GetVariable: most variables are far smaller (a
// Secure Boot database may not be).
constexpr UINTN kCommonDataRoom = 4096;

// The flash part holding the image, which it takes over.
host::NorFlash FlashHolding(std::vector<uint8_t> image, const ImageLayout& layout) {
  const UINT64 base = FlashBaseFor(image.size());
  return host::NorFlash(std::move(image), base, layout.BlockSize);
}

}  // namespace

struct DriverSession::Impl {
  Impl(std::vector<uint8_t> image, const ImageLayout& layout, Phase phase)
      : flash(FlashHolding(std::move(image), layout)),
        platform(ImagePlatformOptions(flash.Content(), layout, flash)),
        client(platform) {
    AddImageNvramHob(platform, layout, flash);
    boot = platform.RunEntry(NvarDriverEntry);
    if (EFI_ERROR(boot)) return;
    if (phase == Phase::Locked || phase == Phase::Runtime) {
      platform.SignalReadyToLock();
      platform.SignalReadyToBoot();
    }
    if (phase == Phase::Runtime) {
      PublishBootManagerState(client);
      platform.SignalExitBootServices();
      const EFI_STATUS s = client.ExitBootServices();
      if (EFI_ERROR(s)) boot = s;
    }
  }

  host::NorFlash flash;
  host::HostPlatform platform;
  host::VariableClient client;
  EFI_STATUS boot = EFI_NOT_STARTED;
};

DriverSession::DriverSession(std::vector<uint8_t> Image, const ImageLayout& Layout, Phase P)
    : impl_(std::make_unique<Impl>(std::move(Image), Layout, P)) {}

DriverSession::~DriverSession() = default;

EFI_STATUS DriverSession::BootStatus() const { return impl_->boot; }

EFI_STATUS DriverSession::GetVariable(const std::u16string& Name, const EFI_GUID& Guid,
                                      uint32_t* Attributes, std::vector<uint8_t>* Data,
                                      std::optional<size_t> Room) {
  // Room for the common case in the first request; only a larger value
  // takes a second one with the size the first reported.
  host::GetVariableReply r = impl_->client.GetVariable(Name, Guid, Room.value_or(kCommonDataRoom));
  if (r.Status == EFI_BUFFER_TOO_SMALL) r = impl_->client.GetVariable(Name, Guid, r.DataSize);
  if (Attributes != nullptr) *Attributes = r.Attributes;
  if (Data != nullptr) *Data = std::move(r.Data);
  return r.Status;
}

EFI_STATUS DriverSession::GetNextVariableName(std::u16string* Name, EFI_GUID* Guid) {
  host::NextNameReply r = impl_->client.GetNextVariableName(*Name, *Guid);
  if (r.Status == EFI_BUFFER_TOO_SMALL) {
    r = impl_->client.GetNextVariableName(*Name, *Guid, r.NameSize);
  }
  if (!EFI_ERROR(r.Status)) {
    *Name = std::move(r.Name);
    *Guid = r.Vendor;
  }
  return r.Status;
}

EFI_STATUS DriverSession::SetVariable(const std::u16string& Name, const EFI_GUID& Guid,
                                      uint32_t Attributes, const std::vector<uint8_t>& Data) {
  return impl_->client.SetVariable(Name, Guid, Attributes, Data);
}

EFI_STATUS DriverSession::QueryVariableInfo(uint32_t Attributes, uint64_t* MaximumStorage,
                                            uint64_t* RemainingStorage, uint64_t* MaximumVariable) {
  const host::QueryReply r = impl_->client.QueryVariableInfo(Attributes);
  *MaximumStorage = r.MaximumStorageSize;
  *RemainingStorage = r.RemainingStorageSize;
  *MaximumVariable = r.MaximumVariableSize;
  return r.Status;
}

EFI_STATUS DriverSession::ApplyStoreImage(std::vector<uint8_t>& StoreImage) {
  void* interface = nullptr;
  const EFI_STATUS located =
      impl_->platform.SmmProtocols().Locate(&STORE_UPDATE_PROTOCOL_GUID, nullptr, &interface);
  if (EFI_ERROR(located) || interface == nullptr) return EFI_ERROR(located) ? located : EFI_NOT_FOUND;
  auto* protocol = static_cast<StoreUpdateProtocol*>(interface);
  return protocol->ApplyStoreImage(protocol, StoreImage.data(), StoreImage.size(), true);
}

void DriverSession::OnStoreRewrite(std::function<void()> Observer) {
  if (!Observer) {
    impl_->platform.StatusCodes().Observe({});
    return;
  }
  impl_->platform.StatusCodes().Observe(
      [observer = std::move(Observer)](const host::StatusCodeReport& Report) {
        if (Report.Type == STATUS_CODE_STORE_REWRITE_TYPE && Report.Value == STATUS_CODE_STORE_REWRITE) {
          observer();
        }
      });
}

std::span<const uint8_t> DriverSession::FlashView() const { return impl_->flash.Content(); }

std::vector<uint8_t> DriverSession::FlashContent() const {
  const auto content = impl_->flash.Content();
  return std::vector<uint8_t>(content.begin(), content.end());
}

}  // namespace nvar::tool
