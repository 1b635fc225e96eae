#include "tools/driver_session.h"

#include <stdexcept>

#include "host/flash/nor_flash.h"
#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "smm/driver_entry.h"
#include "write/firmware_volume_layout.h"
#include "write/store_update_protocol_table.h"

namespace nvar::tool {
namespace {

// SMRAM given to the driver: the platform's usual fixed part plus room for
// the store-sized buffers it allocates.
constexpr size_t kSmramBase = 4u << 20;
constexpr size_t kSmramPerAreaByte = 8;

// The data room of a first GetVariable: most variables are far smaller (a
// Secure Boot database may not be).
constexpr UINTN kCommonDataRoom = 4096;

// Where the image is mapped: images up to 16 MiB end at 4 GiB, as a BIOS
// flash part does; larger ones start at the next lower 16 MiB boundary.
UINT64 FlashBaseFor(size_t size) {
  const UINT64 top = 0x100000000ull;
  const UINT64 span = (static_cast<UINT64>(size) + 0xFFFFFF) & ~0xFFFFFFull;
  return span <= top ? top - span : 0;
}

}  // namespace

struct DriverSession::Impl {
  Impl(const std::vector<uint8_t>& image, const ImageLayout& layout, Phase phase)
      : flash(image.size(), FlashBaseFor(image.size()), layout.BlockSize),
        platform(Options(image, layout)),
        client(platform) {
    flash.Place(0, image);
    host::NvramHobValues hob;
    hob.NvAddress = flash.Base() + layout.Areas[0].Offset;
    hob.BackupAddress = layout.HasBackup() ? flash.Base() + layout.Areas[1].Offset : 0;
    hob.Size = static_cast<UINT32>(layout.AreaSize);
    hob.Layout = 0;
    platform.Hobs().AddNvramHob(hob);
    boot = platform.RunEntry(NvarDriverEntry);
    if (EFI_ERROR(boot)) return;
    if (phase == Phase::Locked || phase == Phase::Runtime) {
      platform.SignalReadyToLock();
      platform.SignalReadyToBoot();
    }
    if (phase == Phase::Runtime) {
      platform.SignalExitBootServices();
      const EFI_STATUS s = client.ExitBootServices();
      if (EFI_ERROR(s)) boot = s;
    }
  }

  host::HostPlatformOptions Options(const std::vector<uint8_t>& image, const ImageLayout& layout) {
    host::HostPlatformOptions o;
    // The driver keeps its own copy of the store, a scratch pool of three
    // store-sized slices and request copies in SMRAM: it grows with the
    // store so that every size nvar create accepts can be served.
    o.SmramSize = kSmramBase + kSmramPerAreaByte * layout.AreaSize +
                  (layout.Defaults ? 2 * layout.Defaults->Section.size() : 0);
    o.SmramPattern = false;
    o.Flash = &flash;
    o.FlashBase = flash.Base();
    o.FlashSize = flash.Size();
    o.FlashBlockSize = flash.BlockSize();
    if (layout.Defaults) o.FirmwareDefaults = layout.Defaults->Section;
    // The non-SMM half starts from the copy of the store that the driver
    // will load, as it would have read it from flash itself.
    const StoreAreaInfo& current = layout.Areas[layout.CurrentArea()];
    std::vector<UINT8> nv(image.begin() + static_cast<std::ptrdiff_t>(current.Offset),
                          image.begin() + static_cast<std::ptrdiff_t>(current.Offset + current.Size));
    o.Peer.NvRecordsOffset = StoreRecordsOffset(nv.data(), nv.size());
    o.Peer.NvImage = std::move(nv);
    return o;
  }

  // Construction follows this declaration order: platform is built from flash, and client from
  // platform, so reordering them would pass unbuilt objects to constructors.
  host::NorFlash flash;
  host::HostPlatform platform;
  host::VariableClient client;
  EFI_STATUS boot = EFI_NOT_STARTED;
};

DriverSession::DriverSession(const std::vector<uint8_t>& Image, const ImageLayout& Layout, Phase P)
    : impl_(std::make_unique<Impl>(Image, Layout, P)) {}

// Defined here because unique_ptr can delete Impl only where the type is complete.
DriverSession::~DriverSession() = default;

EFI_STATUS DriverSession::BootStatus() const { return impl_->boot; }

EFI_STATUS DriverSession::GetVariable(const std::u16string& Name, const EFI_GUID& Guid,
                                      uint32_t* Attributes, std::vector<uint8_t>* Data) {
  // Room for the common case in the first request; only a larger value
  // takes a second one with the size the first reported.
  host::GetVariableReply r = impl_->client.GetVariable(Name, Guid, kCommonDataRoom);
  // A 6000-byte value fails the 4096-byte request, and the repeat offers the reported size. The
  // outputs are filled from the last reply even when it failed.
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
  // On an error the caller's name and GUID stay as they were.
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
  // The three outputs are written whatever the status, so none may be null, unlike those of
  // GetVariable.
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
  // A lookup that succeeds but yields a null interface is reported as EFI_NOT_FOUND.
  if (EFI_ERROR(located) || interface == nullptr) return EFI_ERROR(located) ? located : EFI_NOT_FOUND;
  auto* protocol = static_cast<StoreUpdateProtocol*>(interface);
  return protocol->ApplyStoreImage(protocol, StoreImage.data(), StoreImage.size(), true);
}

std::span<const uint8_t> DriverSession::FlashView() const { return impl_->flash.Content(); }

std::vector<uint8_t> DriverSession::FlashContent() const {
  const auto content = impl_->flash.Content();
  return std::vector<uint8_t>(content.begin(), content.end());
}

}  // namespace nvar::tool
