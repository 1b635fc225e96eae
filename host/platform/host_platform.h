// HostPlatform: the firmware around the SMM variable driver, played on the
// host. It offers every platform interface the driver's start-up, SMI
// handling and lifecycle use:
// - the UEFI system table with boot services (LocateProtocol,
//   HandleProtocol, LocateHandleBuffer, AllocatePool/FreePool,
//   AllocatePages/FreePages, CreateEventEx) and runtime services whose
//   GetVariable is the non-SMM half's;
// - the system configuration table with the HOB list (EFI_HOB_LIST_GUID)
//   and the DXE services table (DXE_SERVICES_TABLE_GUID, whose
//   GetMemorySpaceDescriptor knows the flash region);
// - EFI_SMM_BASE2_PROTOCOL, EFI_SMM_ACCESS2_PROTOCOL and an FV2 protocol
//   in boot services;
// - the SMM services table: pool and pages inside SMRAM, the protocol
//   database with notifications, SMI handler registration and dispatch,
//   the SMM configuration table with the SMM runtime-services table under
//   SMM_RUNTIME_TABLE_GUID, and CPU I/O to the CMOS ports;
// - in SMM: the BufferCheckProtocol, the FlashAccessProvider over a
//   NorFlash part and the status-code service;
// - the non-SMM half (NonSmmPeer) and the lifecycle signals.
//
// The service tables' functions take no context pointer, so they reach the
// platform through one instance pointer: exactly one HostPlatform may live
// at a time (a second construction throws std::logic_error), and each new
// HostPlatform is a completely fresh world.
//
// Set-up happens in two steps: construct with options, add HOBs and
// protocols, then Seal (called implicitly by SystemTable() and RunEntry)
// builds the HOB list end, the peer's images and the configuration tables.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/crypto/host_signature_service.h"
#include "host/flash/host_flash_access.h"
#include "host/flash/nor_flash.h"
#include "host/platform/boot_pool.h"
#include "host/platform/cmos_model.h"
#include "host/platform/configuration_table.h"
#include "host/platform/event_groups.h"
#include "host/platform/firmware_volume_service.h"
#include "host/platform/hob_list_builder.h"
#include "host/platform/memory_space_map.h"
#include "host/platform/non_smm_peer.h"
#include "host/platform/protocol_database.h"
#include "host/platform/smi_dispatcher.h"
#include "host/platform/smram_arena.h"
#include "host/status_code_recorder.h"
#include "nvar/dxe_services.h"
#include "nvar/pi_smm.h"
#include "nvar/smm_protocols.h"
#include "nvar/uefi_system_table.h"
#include "write/flash_access.h"

namespace nvar::host {

// The SMM protocol under which the status-code recorder is installed.
inline constexpr EFI_GUID kHostStatusCodeServiceGuid = EFI_SMM_STATUS_CODE_PROTOCOL_GUID;

// When the signature service appears under SIGNATURE_SERVICE_GUID in SMM:
// when the platform is built (before the driver runs), only when a test
// calls HostPlatform::InstallSignatureService (so the driver's protocol
// notification runs), or never.
enum class SignatureServiceInstall { AtStartup, Later, Never };

using DriverEntryPoint = EFI_STATUS (*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

struct HostPlatformOptions {
  // SMRAM: one reserved block, described as this many ranges.
  size_t SmramSize = 4u << 20;
  size_t SmramRangeCount = 1;

  // Boot-services protocols.
  bool InstallSmmBase2 = true;
  bool InSmm = true;                 // EFI_SMM_BASE2_PROTOCOL.InSmm's answer
  bool GetSmstFails = false;         // GetSmstLocation answers EFI_UNSUPPORTED
  bool InstallSmmAccess2 = true;
  bool InstallFirmwareVolume = true;

  // SMM protocols.
  bool InstallBufferCheck = true;
  bool InstallFlashProvider = true;  // only when there is a flash part
  bool InstallStatusCodes = true;
  SignatureServiceInstall SignatureService = SignatureServiceInstall::AtStartup;
  // Not 0: the signature service's N-th call (1 = its first, counted over
  // all three slots) fails with SignatureServiceFailStatus. Later calls
  // work again; HostSignatureService::FailCall arms it anew.
  UINT64 SignatureServiceFailCall = 0;
  EFI_STATUS SignatureServiceFailStatus = EFI_DEVICE_ERROR;

  // Configuration tables.
  bool PublishSmmRuntimeTable = true;
  bool PublishHobList = true;
  bool HobListWithHandoff = true;
  bool PublishDxeServices = true;

  // Flash: an external part, or (when null and FlashSize is not 0) one the
  // platform creates at FlashBase. The memory map describes it as MMIO
  // unless MapFlashRegion is false.
  NorFlash* Flash = nullptr;
  UINTN FlashSize = 0;
  UINT64 FlashBase = kDefaultFlashBase;
  UINTN FlashBlockSize = kDefaultFlashBlockSize;
  bool MapFlashRegion = true;

  // The built-in defaults file (raw section of FirmwareDefaultsFileGuid).
  std::optional<std::vector<UINT8>> FirmwareDefaults;

  PeerOptions Peer;

  // After a successful entry: publish "SetupMode" and "SecureBoot" from the
  // stored state, as the platform's Secure Boot component does.
  bool PublishSecureBootState = true;
};

class HostPlatform {
 public:
  explicit HostPlatform(HostPlatformOptions options = {});
  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  // The live platform, or null.
  static HostPlatform* Active();

  const HostPlatformOptions& Options() const { return options_; }

  // ---- Set-up before the driver runs ----
  HobListBuilder& Hobs() { return hobs_; }
  // Adds an NVRAM HOB for a flash-backed store of areaSize bytes: main area
  // at the flash base, backup area right behind it (backup false: 0).
  // Needs a flash part of at least 2 * areaSize (1 * without backup).
  void AddFlashNvramHob(UINT32 areaSize, UINT32 layout, bool backup = true);
  // Builds the HOB list end, the peer and the configuration tables. Later
  // calls do nothing.
  void Seal();

  // ---- What the driver is handed ----
  EFI_HANDLE ImageHandle() const { return imageHandle_; }
  EFI_SYSTEM_TABLE* SystemTable();
  EFI_BOOT_SERVICES* BootServices() { return &bootServices_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &runtimeServices_; }
  EFI_SMM_SYSTEM_TABLE2* Smst() { return &smst_; }
  EFI_RUNTIME_SERVICES* SmmRuntimeServices() { return &smmRuntimeServices_; }
  DXE_SERVICES* DxeServices() { return &dxeServices_; }
  // Seals, then calls entry(ImageHandle(), SystemTable()).
  EFI_STATUS RunEntry(DriverEntryPoint entry);

  // ---- Components ----
  SmramArena& Smram() { return smram_; }
  BootPool& BootMemory() { return bootPool_; }
  ProtocolDatabase& SmmProtocols() { return smmProtocols_; }
  ProtocolDatabase& BootProtocols() { return bootProtocols_; }
  SmiDispatcher& Smi() { return smi_; }
  ConfigurationTable& SmmConfiguration() { return smmConfig_; }
  ConfigurationTable& SystemConfiguration() { return systemConfig_; }
  MemorySpaceMap& MemoryMap() { return memoryMap_; }
  EventGroups& Events() { return events_; }
  CmosModel& Cmos() { return cmos_; }
  FirmwareVolumeService& FirmwareVolume() { return firmwareVolume_; }
  StatusCodeRecorder& StatusCodes() { return statusCodes_; }
  NonSmmPeer& Peer() { return peer_; }
  // The flash part and its FlashAccess, or null without flash.
  NorFlash* Flash() { return flash_; }
  HostFlashAccess* FlashAccessTable() { return flashAccess_.get(); }
  BufferCheckProtocol* BufferCheck() { return &bufferCheck_; }
  size_t BufferChecks() const { return bufferChecks_; }
  // The signature service, installed or not (see SignatureServiceInstall).
  HostSignatureService& Signatures() { return signatures_; }
  // Installs it now and notifies the registrations for its GUID. Throws
  // std::logic_error when it is installed already or the options say Never.
  EFI_HANDLE InstallSignatureService();
  bool SignatureServiceInstalled() const { return signaturesHandle_ != nullptr; }
  // Makes GetFlashAccess fail (or hand out null) for start-up tests.
  void SetFlashProviderFailure(EFI_STATUS status, bool nullTable = false);

  // Installs an interface on a new handle (or *handle) and notifies.
  EFI_HANDLE InstallSmmProtocol(const EFI_GUID& guid, void* interface);
  EFI_HANDLE InstallBootProtocol(const EFI_GUID& guid, void* interface);

  // ---- SMI ----
  // Runs the SMI handlers registered for guid on buffer, exactly where it
  // lies (a test may pass a block inside SMRAM, see Smram().Reserve, to
  // check that it is refused). The handlers' last return value, or
  // EFI_NOT_FOUND when none is registered. *size may be changed by them.
  EFI_STATUS Communicate(const EFI_GUID& guid, void* buffer, UINTN* size);
  EFI_STATUS Communicate(const EFI_GUID& guid, void* buffer, UINTN size);

  // ---- Lifecycle ----
  // Installs EFI_SMM_READY_TO_LOCK_PROTOCOL in SMM.
  void SignalReadyToLock();
  // Installs the SMM ready-to-boot protocol (6E057ECF-...).
  void SignalReadyToBoot();
  // Installs EXIT_BOOT_SERVICES_NOTIFY_GUID in SMM, then signals the
  // EFI_EVENT_GROUP_EXIT_BOOT_SERVICES event group.
  void SignalExitBootServices();

  // ---- Memory accounting across both pools ----
  // SMRAM blocks given to boot FreePool, boot blocks given to SmmFreePool,
  // pool/page mix-ups inside SMRAM.
  size_t WrongServiceFrees() const;
  // Frees of blocks neither pool handed out.
  size_t BadFrees() const;

  // The function the peer publishes as PeerReady.
  static EFI_STATUS PeerReadyEntry();

 private:
  void BuildTables();
  void BuildBootServices();
  void BuildSmst();
  void InstallPlatformProtocols();
  void SetUpFlash();

  // Claims the one instance slot before any other member is built and
  // gives it back after all of them are gone.
  struct InstanceClaim {
    explicit InstanceClaim(HostPlatform* self);
    ~InstanceClaim();
  };
  InstanceClaim claim_;
  HostPlatformOptions options_;
  SmramArena smram_;
  BootPool bootPool_;
  ProtocolDatabase smmProtocols_;
  ProtocolDatabase bootProtocols_;
  SmiDispatcher smi_;
  EventGroups events_;
  CmosModel cmos_;
  MemorySpaceMap memoryMap_;
  StatusCodeRecorder statusCodes_;
  HobListBuilder hobs_;
  NonSmmPeer peer_;
  FirmwareVolumeService firmwareVolume_;

  std::unique_ptr<NorFlash> ownedFlash_;
  NorFlash* flash_ = nullptr;
  std::unique_ptr<HostFlashAccess> flashAccess_;
  FlashAccessProvider flashProvider_{};
  EFI_STATUS flashProviderFailure_ = EFI_SUCCESS;
  bool flashProviderNull_ = false;
  std::optional<NvramHobValues> flashNvramHob_;
  HostSignatureService signatures_;
  EFI_HANDLE signaturesHandle_ = nullptr;

  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_RUNTIME_SERVICES smmRuntimeServices_{};
  EFI_SMM_SYSTEM_TABLE2 smst_{};
  DXE_SERVICES dxeServices_{};
  ConfigurationTable systemConfig_;
  ConfigurationTable smmConfig_;
  EFI_SMM_BASE2_PROTOCOL smmBase2_{};
  EFI_SMM_ACCESS2_PROTOCOL smmAccess2_{};
  BufferCheckProtocol bufferCheck_{};
  size_t bufferChecks_ = 0;
  EFI_HANDLE imageHandle_ = nullptr;
  bool sealed_ = false;

  friend struct PlatformServices;
};

}  // namespace nvar::host
