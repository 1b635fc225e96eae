#include "firmware/platform_tables.h"

#include "firmware/non_smm_half.h"
#include "nvar/dxe_services.h"
#include "nvar/hob_guids.h"
#include "support/memory.h"

namespace nvar::firmware {
namespace {

constexpr UINT64 kSmstSignature = 0x54534D53ULL;                 // "SMST"
constexpr UINT64 kDxeServicesSignature = 0x565245535F455844ULL;  // "DXE_SERV"
constexpr UINT64 kRuntimeSignature = 0x56524553544E5552ULL;      // "RUNTSERV"

FirmwarePlatform& P() { return *ActivePlatform(); }

// ---- Boot services: the SMM and firmware-volume protocols are the
// platform's own, every other request goes to the firmware.

EFI_STATUS LocateProtocol(const EFI_GUID* Guid, void* Registration, void** Interface) {
  FirmwarePlatform& p = P();
  if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  if (GuidEqual(Guid, &EFI_SMM_BASE2_PROTOCOL_GUID)) {
    *Interface = &p.SmmBase2;
    return EFI_SUCCESS;
  }
  if (GuidEqual(Guid, &EFI_SMM_ACCESS2_PROTOCOL_GUID)) {
    *Interface = &p.SmmAccess2;
    return EFI_SUCCESS;
  }
  if (GuidEqual(Guid, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)) {
    if (!p.Scan.HasDefaults) return EFI_NOT_FOUND;
    *Interface = &p.Volume;
    return EFI_SUCCESS;
  }
  return p.FirmwareBs->LocateProtocol(Guid, Registration, Interface);
}

EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, void* Key,
                              UINTN* Count, EFI_HANDLE** Buffer) {
  FirmwarePlatform& p = P();
  if (Type == ByProtocol && Guid != nullptr && GuidEqual(Guid, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)) {
    if (Count == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    *Count = 0;
    *Buffer = nullptr;
    if (!p.Scan.HasDefaults) return EFI_NOT_FOUND;
    void* block = nullptr;
    if (EFI_ERROR(p.FirmwareBs->AllocatePool(EfiBootServicesData, sizeof(EFI_HANDLE), &block))) {
      return EFI_OUT_OF_RESOURCES;
    }
    *static_cast<EFI_HANDLE*>(block) = p.VolumeHandle;
    *Count = 1;
    *Buffer = static_cast<EFI_HANDLE*>(block);
    return EFI_SUCCESS;
  }
  return p.FirmwareBs->LocateHandleBuffer(Type, Guid, Key, Count, Buffer);
}

EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface) {
  FirmwarePlatform& p = P();
  if (Handle == p.VolumeHandle) {
    if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
    if (!GuidEqual(Guid, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)) return EFI_UNSUPPORTED;
    *Interface = &p.Volume;
    return EFI_SUCCESS;
  }
  return p.FirmwareBs->HandleProtocol(Handle, Guid, Interface);
}

// The defaults file of the disk's defaults volume: its raw section, in a
// boot-services pool block the caller frees.
EFI_STATUS ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID* Name, UINT8 Type,
                       UINTN Instance, void** Buffer, UINTN* BufferSize, UINT32* Authentication) {
  FirmwarePlatform& p = P();
  if (Name == nullptr || Buffer == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (!p.Scan.HasDefaults || !GuidEqual(Name, &FirmwareDefaultsFileGuid) ||
      Type != EFI_SECTION_RAW || Instance != 0) {
    return EFI_NOT_FOUND;
  }
  const UINTN size = p.Scan.DefaultsSize;
  if (*Buffer == nullptr) {
    if (EFI_ERROR(p.FirmwareBs->AllocatePool(EfiBootServicesData, size, Buffer))) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (*BufferSize < size) {
    *BufferSize = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(*Buffer, p.Flash.Image + p.Scan.DefaultsOffset, size);
  *BufferSize = size;
  if (Authentication != nullptr) *Authentication = 0;
  return EFI_SUCCESS;
}

// ---- The SMM base and access protocols: the driver runs "in SMM", whose
// only SMRAM range is the reserved memory.

EFI_STATUS InSmm(const EFI_SMM_BASE2_PROTOCOL*, BOOLEAN* Inside) {
  if (Inside == nullptr) return EFI_INVALID_PARAMETER;
  *Inside = true;
  return EFI_SUCCESS;
}

EFI_STATUS GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL*, EFI_SMM_SYSTEM_TABLE2** Smst) {
  if (Smst == nullptr) return EFI_INVALID_PARAMETER;
  *Smst = &P().Smst;
  return EFI_SUCCESS;
}

EFI_STATUS GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL*, UINTN* Size, EFI_SMRAM_DESCRIPTOR* Map) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  if (*Size < sizeof(EFI_SMRAM_DESCRIPTOR)) {
    *Size = sizeof(EFI_SMRAM_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Map == nullptr) return EFI_INVALID_PARAMETER;
  const ReservedMemory& reserved = P().Reserved;
  Map->PhysicalStart = reinterpret_cast<UINTN>(reserved.Base);
  Map->CpuStart = Map->PhysicalStart;
  Map->PhysicalSize = reserved.Pages * kEfiPageSize;
  Map->RegionState = 0;
  *Size = sizeof(EFI_SMRAM_DESCRIPTOR);
  return EFI_SUCCESS;
}

// ---- The SMM services table.

EFI_STATUS SmmInstallConfigurationTable(const EFI_SMM_SYSTEM_TABLE2*, const EFI_GUID* Guid,
                                        void* Table, UINTN) {
  FirmwarePlatform& p = P();
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SMM_SYSTEM_TABLE2& smst = p.Smst;
  for (UINTN i = 0; i < smst.NumberOfTableEntries; ++i) {
    if (GuidEqual(&p.SmmConfiguration[i].VendorGuid, Guid)) {
      p.SmmConfiguration[i].VendorTable = Table;
      return EFI_SUCCESS;
    }
  }
  if (smst.NumberOfTableEntries == kSmmConfigurationEntries) return EFI_OUT_OF_RESOURCES;
  p.SmmConfiguration[smst.NumberOfTableEntries++] = EFI_CONFIGURATION_TABLE{*Guid, Table};
  return EFI_SUCCESS;
}

EFI_STATUS SmmAllocatePool(EFI_MEMORY_TYPE, UINTN Size, void** Buffer) {
  return ReservedAllocatePool(P().Reserved, Size, Buffer);
}
EFI_STATUS SmmFreePool(void* Buffer) { return ReservedFreePool(P().Reserved, Buffer); }
EFI_STATUS SmmAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE, UINTN Pages,
                            EFI_PHYSICAL_ADDRESS* Memory) {
  if (Type == AllocateAddress) return EFI_UNSUPPORTED;
  return ReservedAllocatePages(P().Reserved, Pages, Memory);
}
EFI_STATUS SmmFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return ReservedFreePages(P().Reserved, Memory, Pages);
}

EFI_STATUS SmmInstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Guid,
                                       EFI_INTERFACE_TYPE Type, void* Interface) {
  if (Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return SmmProtocolInstall(P().SmmProtocols, Handle, Guid, Interface);
}
EFI_STATUS SmmHandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface) {
  return SmmProtocolOnHandle(P().SmmProtocols, Handle, Guid, Interface);
}
EFI_STATUS SmmRegisterProtocolNotify(const EFI_GUID* Guid, EFI_SMM_NOTIFY_FN Function,
                                     void** Registration) {
  return SmmProtocolNotify(P().SmmProtocols, Guid, Function, Registration);
}
EFI_STATUS SmmLocateProtocol(const EFI_GUID* Guid, void*, void** Interface) {
  return SmmProtocolLocate(P().SmmProtocols, Guid, Interface);
}
EFI_STATUS SmiManage(const EFI_GUID* Guid, const void* Context, void* Buffer, UINTN* Size) {
  return SmiDispatch(P().Smi, Guid, Context, Buffer, Size);
}
EFI_STATUS SmiHandlerRegister(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const EFI_GUID* Guid,
                              EFI_HANDLE* DispatchHandle) {
  return SmiRegister(P().Smi, Handler, Guid, DispatchHandle);
}
EFI_STATUS SmiHandlerUnRegister(EFI_HANDLE DispatchHandle) {
  return SmiUnregister(P().Smi, DispatchHandle);
}

// ---- SMM protocols of the platform.

// A communication buffer may be used when it lies wholly outside the
// reserved memory and does not wrap.
EFI_STATUS CheckBuffer(const void* Buffer, UINTN Size) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN start = reinterpret_cast<UINTN>(Buffer);
  if (start + Size < start) return EFI_INVALID_PARAMETER;
  if (ReservedOverlaps(P().Reserved, Buffer, Size)) return EFI_ACCESS_DENIED;
  return EFI_SUCCESS;
}

EFI_STATUS GetFlashAccess(FlashAccess** Access) {
  if (Access == nullptr) return EFI_INVALID_PARAMETER;
  *Access = const_cast<FlashAccess*>(BlockFlashAccess());
  return EFI_SUCCESS;
}

// ---- DXE services: the flash window is memory-mapped I/O.

EFI_STATUS GetMemorySpaceDescriptor(UINT64 Address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Out) {
  const FirmwarePlatform& p = P();
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  if (Address < kFlashWindowBase || Address - kFlashWindowBase >= p.Flash.Size) {
    return EFI_NOT_FOUND;
  }
  ZeroMem(Out, sizeof(*Out));
  Out->BaseAddress = kFlashWindowBase;
  Out->Length = p.Flash.Size;
  Out->GcdMemoryType = EfiGcdMemoryTypeMemoryMappedIo;
  return EFI_SUCCESS;
}

// The SMM runtime table's variable entries before the driver replaces them.
EFI_STATUS UnservedGetVariable(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*) {
  return EFI_NOT_READY;
}
EFI_STATUS UnservedGetNextVariableName(UINTN*, CHAR16*, EFI_GUID*) { return EFI_NOT_READY; }
EFI_STATUS UnservedSetVariable(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) {
  return EFI_NOT_READY;
}
EFI_STATUS UnservedQueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*) { return EFI_NOT_READY; }

void BuildBootServices(FirmwarePlatform& p) {
  p.Boot = *p.FirmwareBs;
  p.Boot.LocateProtocol = &LocateProtocol;
  p.Boot.LocateHandleBuffer = &LocateHandleBuffer;
  p.Boot.HandleProtocol = &HandleProtocol;
  p.Volume.ReadSection = &ReadSection;
  p.VolumeHandle = &p.Volume;
  p.SmmBase2.InSmm = &InSmm;
  p.SmmBase2.GetSmstLocation = &GetSmstLocation;
  p.SmmAccess2.GetCapabilities = &GetCapabilities;
}

void BuildSmst(FirmwarePlatform& p) {
  EFI_SMM_SYSTEM_TABLE2& s = p.Smst;
  s.Hdr.Signature = kSmstSignature;
  s.Hdr.HeaderSize = sizeof(s);
  s.SmmInstallConfigurationTable = &SmmInstallConfigurationTable;
  s.SmmAllocatePool = &SmmAllocatePool;
  s.SmmFreePool = &SmmFreePool;
  s.SmmAllocatePages = &SmmAllocatePages;
  s.SmmFreePages = &SmmFreePages;
  s.NumberOfCpus = 1;
  s.SmmConfigurationTable = p.SmmConfiguration;
  s.SmmInstallProtocolInterface = &SmmInstallProtocolInterface;
  s.SmmHandleProtocol = &SmmHandleProtocol;
  s.SmmRegisterProtocolNotify = &SmmRegisterProtocolNotify;
  s.SmmLocateProtocol = &SmmLocateProtocol;
  s.SmiManage = &SmiManage;
  s.SmiHandlerRegister = &SmiHandlerRegister;
  s.SmiHandlerUnRegister = &SmiHandlerUnRegister;

  p.SmmRuntime.Hdr.Signature = kRuntimeSignature;
  p.SmmRuntime.Hdr.HeaderSize = sizeof(p.SmmRuntime);
  p.SmmRuntime.GetVariable = &UnservedGetVariable;
  p.SmmRuntime.GetNextVariableName = &UnservedGetNextVariableName;
  p.SmmRuntime.SetVariable = &UnservedSetVariable;
  p.SmmRuntime.QueryVariableInfo = &UnservedQueryVariableInfo;
  SmmInstallConfigurationTable(&s, &SMM_RUNTIME_TABLE_GUID, &p.SmmRuntime, 0);

  p.BufferCheck.CheckBuffer = &CheckBuffer;
  p.FlashProvider.GetFlashAccess = &GetFlashAccess;
  EFI_HANDLE handle = nullptr;
  SmmProtocolInstall(p.SmmProtocols, &handle, &BUFFER_CHECK_PROTOCOL_GUID, &p.BufferCheck);
  SmmProtocolInstall(p.SmmProtocols, &handle, &FlashAccessProviderGuid, &p.FlashProvider);
}

void BuildHobList(FirmwarePlatform& p) {
  NvramHobList& h = p.Hobs;
  h.Nvram.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  h.Nvram.Header.HobLength = static_cast<UINT16>(sizeof(NvramHobList) - sizeof(h.End));
  h.Nvram.Name = NVRAM_HOB_GUID;
  h.NvAddress = kFlashWindowBase + p.Scan.AreaOffset[0];
  h.BackupAddress = p.Scan.StoreVolumes == 2 ? kFlashWindowBase + p.Scan.AreaOffset[1] : 0;
  h.Size = static_cast<UINT32>(p.Scan.AreaLength[0]);
  h.Layout = 0;
  h.End.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  h.End.HobLength = sizeof(h.End);
}

void BuildSystemTable(FirmwarePlatform& p) {
  p.System = *p.Firmware;
  p.System.BootServices = &p.Boot;
  p.System.RuntimeServices = &p.Runtime;
  p.Runtime = *p.Firmware->RuntimeServices;
  p.Runtime.GetVariable = &PeerGetVariable;
  p.Configuration[0] = EFI_CONFIGURATION_TABLE{EFI_HOB_LIST_GUID, &p.Hobs};
  p.Configuration[1] = EFI_CONFIGURATION_TABLE{DXE_SERVICES_TABLE_GUID, &p.Dxe};
  p.System.NumberOfTableEntries = kCoreConfigurationEntries;
  p.System.ConfigurationTable = p.Configuration;
  p.Dxe.Hdr.Signature = kDxeServicesSignature;
  p.Dxe.Hdr.HeaderSize = sizeof(p.Dxe);
  p.Dxe.GetMemorySpaceDescriptor = &GetMemorySpaceDescriptor;
}

}  // namespace

void BuildPlatformTables(FirmwarePlatform& Platform) {
  BuildBootServices(Platform);
  BuildSmst(Platform);
  BuildHobList(Platform);
  BuildSystemTable(Platform);
}

}  // namespace nvar::firmware
