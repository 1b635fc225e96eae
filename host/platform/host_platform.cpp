/*
 * Assembles a simulated firmware environment and runs a driver entry point against it.
 * Construction sets up flash, fills the service tables with PlatformServices functions and
 * installs the protocols that the options select. HOBs are added afterwards, until Seal closes the
 * list, publishes it and prepares the peer from the first NVRAM HOB; RunEntry seals by itself.
 * Lifecycle signals are mostly protocol installations in the SMM database, and Communicate goes to
 * the SMI dispatcher. The pointer g_platform lets functions without a context parameter find the
 * live object.
 */
#include "host/platform/host_platform.h"
#include "host/platform/secure_boot_publisher.h"

#include <stdexcept>

#include "host/platform/platform_services.h"
#include "nvar/firmware_volume.h"
#include "nvar/pi_hob.h"

namespace nvar::host {
namespace {

// Set and cleared only by InstanceClaim; null while no platform lives.
HostPlatform* g_platform = nullptr;

constexpr UINT64 kSystemTableSignature = 0x5453595320494249ULL;   // "IBI SYST"
constexpr UINT64 kBootServicesSignature = 0x56524553544F4F42ULL;  // "BOOTSERV"
constexpr UINT64 kRuntimeSignature = 0x56524553544E5552ULL;       // "RUNTSERV"
constexpr UINT64 kSmstSignature = 0x54534D53ULL;                  // "SMST"
constexpr UINT64 kDxeServicesSignature = 0x565245535F455844ULL;   // "DXE_SERV"

// Fills three header fields and leaves the rest of the table alone, so it can run after other
// members have been set. The revision packs major and minor into one word: 2 in the upper half and
// 70 in the lower mean UEFI 2.7.
template <typename T>
void SetHeader(T& table, UINT64 signature) {
  table.Hdr.Signature = signature;
  table.Hdr.Revision = (2u << 16) | 70u;
  table.Hdr.HeaderSize = sizeof(T);
}

}  // namespace

HostPlatform::InstanceClaim::InstanceClaim(HostPlatform* self) {
  // Throwing here leaves the slot with the platform that holds it: the claim was never completed,
  // so its destructor does not run.
  if (g_platform != nullptr) throw std::logic_error("only one HostPlatform may live at a time");
  g_platform = self;
}

// Also runs when a later member or the HostPlatform constructor body throws, so a failed
// construction frees the slot for the next attempt.
HostPlatform::InstanceClaim::~InstanceClaim() { g_platform = nullptr; }

HostPlatform* HostPlatform::Active() { return g_platform; }

// Members are built in declaration order, which the initialisers rely on: options_ takes over the
// argument first, and everything after it reads options_, because the parameter has been moved
// from. The two configuration tables receive the addresses of the count and pointer fields inside
// systemTable_ and smst_, so those fields must stay where they are.
HostPlatform::HostPlatform(HostPlatformOptions options)
    : claim_(this),
      options_(std::move(options)),
      smram_(options_.SmramSize, options_.SmramRangeCount),
      hobs_(options_.HobListWithHandoff),
      peer_(options_.Peer),
      firmwareVolume_(bootPool_),
      systemConfig_(&systemTable_.NumberOfTableEntries, &systemTable_.ConfigurationTable),
      smmConfig_(&smst_.NumberOfTableEntries, &smst_.SmmConfigurationTable) {
  // Flash comes first because InstallPlatformProtocols offers the flash provider only when flash_
  // is set.
  SetUpFlash();
  BuildTables();
  InstallPlatformProtocols();
}

// Members are destroyed in reverse order: flashAccess_ goes before the flash part it refers to,
// and claim_ goes last.
HostPlatform::~HostPlatform() = default;

void HostPlatform::SetUpFlash() {
  // An external part takes precedence over FlashSize and stays owned by the caller, so it must
  // outlive the platform. A part created here belongs to ownedFlash_; flash_ only points to
  // whichever is in use.
  if (options_.Flash != nullptr) {
    flash_ = options_.Flash;
  } else if (options_.FlashSize != 0) {
    ownedFlash_ = std::make_unique<NorFlash>(options_.FlashSize, options_.FlashBase,
                                             options_.FlashBlockSize);
    flash_ = ownedFlash_.get();
  }
  // Without flash, flashAccess_ stays null and no region enters the memory map.
  if (flash_ == nullptr) return;
  flashAccess_ = std::make_unique<HostFlashAccess>(*flash_);
  if (options_.MapFlashRegion) {
    memoryMap_.Add(flash_->Base(), flash_->Size(), EfiGcdMemoryTypeMemoryMappedIo);
  }
}

// Services that are not assigned here or in the two helpers stay null from the tables' {}
// initialisers, so a driver that calls another service needs an entry added first.
void HostPlatform::BuildTables() {
  BuildBootServices();
  BuildSmst();

  SetHeader(runtimeServices_, kRuntimeSignature);
  runtimeServices_.GetVariable = &PlatformServices::RuntimeGetVariable;
  runtimeServices_.GetNextVariableName = &PlatformServices::UnservedGetNextVariableName;
  runtimeServices_.SetVariable = &PlatformServices::UnservedSetVariable;
  runtimeServices_.QueryVariableInfo = &PlatformServices::UnservedQueryVariableInfo;

  // A separate table from the one in the system table; here GetVariable is unserved as well.
  SetHeader(smmRuntimeServices_, kRuntimeSignature);
  smmRuntimeServices_.GetVariable = &PlatformServices::UnservedGetVariable;
  smmRuntimeServices_.GetNextVariableName = &PlatformServices::UnservedGetNextVariableName;
  smmRuntimeServices_.SetVariable = &PlatformServices::UnservedSetVariable;
  smmRuntimeServices_.QueryVariableInfo = &PlatformServices::UnservedQueryVariableInfo;

  SetHeader(dxeServices_, kDxeServicesSignature);
  dxeServices_.GetMemorySpaceDescriptor = &PlatformServices::GetMemorySpaceDescriptor;

  SetHeader(systemTable_, kSystemTableSignature);
  systemTable_.RuntimeServices = &runtimeServices_;
  systemTable_.BootServices = &bootServices_;

  // The HOB list is not installed with these tables, because it can still grow until Seal.
  if (options_.PublishSmmRuntimeTable) smmConfig_.Install(SMM_RUNTIME_TABLE_GUID, &smmRuntimeServices_);
  if (options_.PublishDxeServices) systemConfig_.Install(DXE_SERVICES_TABLE_GUID, &dxeServices_);
}

void HostPlatform::BuildBootServices() {
  SetHeader(bootServices_, kBootServicesSignature);
  bootServices_.AllocatePages = &PlatformServices::AllocatePages;
  bootServices_.FreePages = &PlatformServices::FreePages;
  bootServices_.AllocatePool = &PlatformServices::AllocatePool;
  bootServices_.FreePool = &PlatformServices::FreePool;
  bootServices_.HandleProtocol = &PlatformServices::HandleProtocol;
  bootServices_.LocateHandleBuffer = &PlatformServices::LocateHandleBuffer;
  bootServices_.LocateProtocol = &PlatformServices::LocateProtocol;
  bootServices_.CreateEventEx = &PlatformServices::CreateEventEx;
}

void HostPlatform::BuildSmst() {
  SetHeader(smst_, kSmstSignature);
  smst_.SmmInstallConfigurationTable = &PlatformServices::SmmInstallConfigurationTable;
  // The casts are needed because the SmmIo slots are reached as untyped pointers. Memory reads and
  // writes share one function, while port reads and writes each have their own.
  smst_.SmmIo[kSmmIoMemRead] = reinterpret_cast<void*>(&PlatformServices::SmmMemAccess);
  smst_.SmmIo[kSmmIoMemWrite] = reinterpret_cast<void*>(&PlatformServices::SmmMemAccess);
  smst_.SmmIo[kSmmIoIoRead] = reinterpret_cast<void*>(&PlatformServices::SmmIoRead);
  smst_.SmmIo[kSmmIoIoWrite] = reinterpret_cast<void*>(&PlatformServices::SmmIoWrite);
  smst_.SmmAllocatePool = &PlatformServices::SmmAllocatePool;
  smst_.SmmFreePool = &PlatformServices::SmmFreePool;
  smst_.SmmAllocatePages = &PlatformServices::SmmAllocatePages;
  smst_.SmmFreePages = &PlatformServices::SmmFreePages;
  // Describes a single processor, whose index is 0.
  smst_.CurrentlyExecutingCpu = 0;
  smst_.NumberOfCpus = 1;
  smst_.SmmInstallProtocolInterface = &PlatformServices::SmmInstallProtocolInterface;
  smst_.SmmHandleProtocol = &PlatformServices::SmmHandleProtocol;
  smst_.SmmRegisterProtocolNotify = &PlatformServices::SmmRegisterProtocolNotify;
  smst_.SmmLocateProtocol = &PlatformServices::SmmLocateProtocol;
  smst_.SmiManage = &PlatformServices::SmiManage;
  smst_.SmiHandlerRegister = &PlatformServices::SmiHandlerRegister;
  smst_.SmiHandlerUnRegister = &PlatformServices::SmiHandlerUnRegister;
}

void HostPlatform::InstallPlatformProtocols() {
  imageHandle_ = bootProtocols_.NewHandle();

  smmBase2_.InSmm = &PlatformServices::InSmm;
  smmBase2_.GetSmstLocation = &PlatformServices::GetSmstLocation;
  if (options_.InstallSmmBase2) InstallBootProtocol(EFI_SMM_BASE2_PROTOCOL_GUID, &smmBase2_);

  smmAccess2_.GetCapabilities = &PlatformServices::GetCapabilities;
  smmAccess2_.LockState = false;
  smmAccess2_.OpenState = false;
  if (options_.InstallSmmAccess2) InstallBootProtocol(EFI_SMM_ACCESS2_PROTOCOL_GUID, &smmAccess2_);

  // The function pointer is set before the volume is installed, so whoever locates the protocol
  // finds it usable.
  firmwareVolume_.Protocol()->ReadSection = &PlatformServices::ReadSection;
  if (options_.FirmwareDefaults) {
    // Stores a copy, so Options() still returns the defaults. The section is added even when the
    // volume itself is not installed.
    firmwareVolume_.AddSection(FirmwareDefaultsFileGuid, EFI_SECTION_RAW, *options_.FirmwareDefaults);
  }
  if (options_.InstallFirmwareVolume) {
    InstallBootProtocol(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, firmwareVolume_.Protocol());
  }

  bufferCheck_.CheckBuffer = &PlatformServices::CheckBuffer;
  if (options_.InstallBufferCheck) InstallSmmProtocol(BUFFER_CHECK_PROTOCOL_GUID, &bufferCheck_);

  flashProvider_.GetFlashAccess = &PlatformServices::GetFlashAccess;
  // The option alone is not enough: with no flash part there is no access table to hand out.
  if (options_.InstallFlashProvider && flash_ != nullptr) {
    InstallSmmProtocol(FlashAccessProviderGuid, &flashProvider_);
  }
  if (options_.InstallStatusCodes) {
    InstallSmmProtocol(kHostStatusCodeServiceGuid, statusCodes_.Service());
  }
  // Armed before the service can be installed, so that the count covers its very first call.
  signatures_.FailCall(options_.SignatureServiceFailCall, options_.SignatureServiceFailStatus);
  if (options_.SignatureService == SignatureServiceInstall::AtStartup) InstallSignatureService();
}

EFI_HANDLE HostPlatform::InstallSignatureService() {
  if (signaturesHandle_ != nullptr) throw std::logic_error("the signature service is installed");
  if (options_.SignatureService == SignatureServiceInstall::Never) {
    throw std::logic_error("this platform has no signature service");
  }
  // The handle is stored only after the installation returns, so a notification that runs during
  // it still sees SignatureServiceInstalled() as false. If the installation throws, the handle
  // stays null.
  signaturesHandle_ = InstallSmmProtocol(SIGNATURE_SERVICE_GUID, signatures_.Protocol());
  return signaturesHandle_;
}

void HostPlatform::AddFlashNvramHob(UINT32 areaSize, UINT32 layout, bool backup) {
  if (flash_ == nullptr) throw std::logic_error("an NVRAM HOB on flash needs a flash part");
  // Widened to 64 bits before doubling: an area of 0x80000000 with backup needs 0x100000000 bytes,
  // which would wrap to 0 in 32 bits and pass the size check.
  const UINT64 needed = static_cast<UINT64>(areaSize) * (backup ? 2 : 1);
  if (areaSize == 0 || needed > flash_->Size()) {
    throw std::invalid_argument("flash part too small for the NVRAM areas");
  }
  NvramHobValues plan;
  plan.NvAddress = flash_->Base();
  // With a base of 0xFF000000 and areas of 0x10000 bytes, the backup starts at 0xFF010000.
  plan.BackupAddress = backup ? flash_->Base() + areaSize : 0;
  plan.Size = areaSize;
  plan.Layout = layout;
  // Throws std::logic_error if the list is already sealed, which a mere call of SystemTable()
  // causes.
  hobs_.AddNvramHob(plan);
}

void HostPlatform::Seal() {
  if (sealed_) return;
  // Set before the work is done, so a call made after an exception below returns at once and does
  // not resume the set-up.
  sealed_ = true;
  // The list must be complete before its address is published; from here on Hobs() rejects
  // additions.
  hobs_.Seal();
  if (options_.PublishHobList) systemConfig_.Install(EFI_HOB_LIST_GUID, hobs_.MutableList());
  PeerNvSource source;
  // Uses the values as they were added, not the live HOB bytes. With several NVRAM HOBs the first
  // one counts, and without any the source keeps its defaults.
  if (const auto& nvram = hobs_.FirstNvramHob()) {
    source.Flash = flash_;
    source.MainArea = nvram->NvAddress;
    source.BackupArea = nvram->BackupAddress;
    source.Size = nvram->Size;
  }
  // The callback is passed as a plain 64-bit address, which is why PeerReadyEntry is static.
  peer_.Prepare(source, reinterpret_cast<UINT64>(&HostPlatform::PeerReadyEntry));
}

// Not a plain getter: the first call seals, so finish adding HOBs before asking for the table. The
// accessors for the individual service tables do not seal.
EFI_SYSTEM_TABLE* HostPlatform::SystemTable() {
  Seal();
  return &systemTable_;
}

EFI_STATUS HostPlatform::RunEntry(DriverEntryPoint entry) {
  // Returns before sealing, so the platform can still be set up after a null entry.
  if (entry == nullptr) return EFI_INVALID_PARAMETER;
  // SystemTable() seals while the arguments are evaluated, hence before the driver's first
  // instruction.
  const EFI_STATUS status = entry(ImageHandle(), SystemTable());
  // The platform's Secure Boot component runs once the driver serves
  // variables, before anything else asks for them.
  if (!EFI_ERROR(status) && options_.PublishSecureBootState) PublishSecureBootState(*this);
  // The driver's own status is returned unchanged, warnings included; EFI_ERROR does not treat a
  // warning as a failure, so one does not prevent publishing.
  return status;
}

// Passing EFI_SUCCESS with nullTable false restores the initial state.
void HostPlatform::SetFlashProviderFailure(EFI_STATUS status, bool nullTable) {
  flashProviderFailure_ = status;
  flashProviderNull_ = nullTable;
}

// Starts from a null handle on each call, so interfaces installed through here do not share a
// handle chosen by the caller. A failure becomes an exception, since the callers have no status to
// pass on.
EFI_HANDLE HostPlatform::InstallSmmProtocol(const EFI_GUID& guid, void* interface) {
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(smmProtocols_.Install(&handle, &guid, interface))) {
    throw std::logic_error("SMM protocol installation failed");
  }
  return handle;
}

EFI_HANDLE HostPlatform::InstallBootProtocol(const EFI_GUID& guid, void* interface) {
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(bootProtocols_.Install(&handle, &guid, interface))) {
    throw std::logic_error("boot protocol installation failed");
  }
  return handle;
}

EFI_STATUS HostPlatform::Communicate(const EFI_GUID& guid, void* buffer, UINTN* size) {
  return smi_.Manage(&guid, nullptr, buffer, size);
}

// The handlers work on a local copy of size, so a caller that needs the changed size must use the
// pointer overload.
EFI_STATUS HostPlatform::Communicate(const EFI_GUID& guid, void* buffer, UINTN size) {
  return Communicate(guid, buffer, &size);
}

// The null interface makes this a pure notification: the presence of the GUID is the message.
// Repeated calls install it again, as nothing here records that the signal was sent.
void HostPlatform::SignalReadyToLock() {
  InstallSmmProtocol(EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr);
}

void HostPlatform::SignalReadyToBoot() {
  InstallSmmProtocol(SMM_READY_TO_BOOT_NOTIFY_GUID, nullptr);
}

void HostPlatform::SignalExitBootServices() {
  // The SMM side is told first; event-group callbacks on the boot side run after that installation
  // has returned.
  InstallSmmProtocol(EXIT_BOOT_SERVICES_NOTIFY_GUID, nullptr);
  events_.Signal(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
}

size_t HostPlatform::WrongServiceFrees() const { return smram_.WrongServiceFrees(); }

// Adds the counts of both allocators, while the wrong-service count above comes from the SMRAM
// arena alone.
size_t HostPlatform::BadFrees() const { return smram_.BadFrees() + bootPool_.BadFrees(); }

EFI_STATUS HostPlatform::PeerReadyEntry() {
  // The published address can outlive the platform, so a call without a live instance gets
  // EFI_NOT_READY and does not reach a destroyed peer.
  HostPlatform* p = Active();
  return p == nullptr ? EFI_NOT_READY : p->peer_.Ready();
}

}  // namespace nvar::host
