/*
 * Implements the firmware service functions as thin adapters: each one that needs state finds the
 * active HostPlatform through P(), checks arguments where the service calls for it, and passes the
 * work to the platform part that holds the state, such as the SMRAM pool, the boot pool, a
 * protocol database or the CMOS ports. The SMM and boot services keep separate memory pools and
 * protocol databases. The free functions look at both pools so that a block returned through the
 * wrong service is counted instead of released. Results come back as EFI status codes, with
 * outputs written through the caller's pointers.
 */
#include "host/platform/platform_services.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace nvar::host {

// Looks the platform up on every call, since many of these service signatures carry no context
// argument. Nothing is cached here, so a call reaches whichever platform is active at that moment.
HostPlatform& PlatformServices::P() {
  HostPlatform* p = HostPlatform::Active();
  // A service table used after its platform is gone is a test bug; fail
  // at the point of use rather than touching freed memory.
  if (p == nullptr) std::abort();
  return *p;
}

// ---- SMM services table ----

EFI_STATUS PlatformServices::SmmInstallConfigurationTable(const EFI_SMM_SYSTEM_TABLE2* st,
                                                          const EFI_GUID* guid, void* table,
                                                          UINTN) {
  // The caller must pass the address of this platform's own SMM table; a copy of the table is
  // refused.
  if (st != &P().smst_ || guid == nullptr) return EFI_INVALID_PARAMETER;
  return P().smmConfig_.Install(*guid, table);
}

// The memory type is dropped: the SMRAM pool is asked by size alone, unlike the boot pool below,
// which is given the type.
EFI_STATUS PlatformServices::SmmAllocatePool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
  return P().smram_.AllocatePool(size, buffer);
}

EFI_STATUS PlatformServices::SmmFreePool(void* buffer) {
  HostPlatform& p = P();
  // Both tests must hold to call it a wrong-service free. A pointer that neither pool knows goes
  // on to the SMRAM pool, which decides the answer.
  if (!p.smram_.Contains(buffer) && p.bootPool_.Owns(buffer)) {
    // A boot-services block handed to the SMM pool: the block stays
    // allocated, the mistake is counted.
    p.smram_.CountWrongServiceFree();
    return EFI_INVALID_PARAMETER;
  }
  return p.smram_.FreePool(buffer);
}

EFI_STATUS PlatformServices::SmmAllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE,
                                              UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
  // A fixed address cannot be requested. The remaining types take the same path, because the type
  // is not passed on.
  if (type == AllocateAddress) return EFI_UNSUPPORTED;
  return P().smram_.AllocatePages(pages, memory);
}

EFI_STATUS PlatformServices::SmmFreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return P().smram_.FreePages(memory, pages);
}

EFI_STATUS PlatformServices::SmmInstallProtocolInterface(EFI_HANDLE* handle,
                                                         const EFI_GUID* protocol,
                                                         EFI_INTERFACE_TYPE type,
                                                         void* interface) {
  // The native interface type is the one kind accepted; the database itself is not told the type.
  if (type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return P().smmProtocols_.Install(handle, protocol, interface);
}

// SMM protocol calls use smmProtocols_, the boot services below use bootProtocols_, so a protocol
// installed through one is looked up separately from the other.
EFI_STATUS PlatformServices::SmmHandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                               void** interface) {
  return P().smmProtocols_.HandleProtocol(handle, protocol, interface);
}

EFI_STATUS PlatformServices::SmmRegisterProtocolNotify(const EFI_GUID* protocol,
                                                       EFI_SMM_NOTIFY_FN fn,
                                                       void** registration) {
  return P().smmProtocols_.RegisterNotify(protocol, fn, registration);
}

EFI_STATUS PlatformServices::SmmLocateProtocol(const EFI_GUID* protocol, void* registration,
                                               void** interface) {
  return P().smmProtocols_.Locate(protocol, registration, interface);
}

// Dispatch goes to the same smi_ object that SmiHandlerRegister and SmiHandlerUnRegister change,
// so a handler has to be registered there before it can be reached.
EFI_STATUS PlatformServices::SmiManage(const EFI_GUID* type, const void* context, void* buffer,
                                       UINTN* size) {
  return P().smi_.Manage(type, context, buffer, size);
}

EFI_STATUS PlatformServices::SmiHandlerRegister(EFI_SMM_HANDLER_ENTRY_POINT2 handler,
                                                const EFI_GUID* type,
                                                EFI_HANDLE* dispatchHandle) {
  return P().smi_.Register(handler, type, dispatchHandle);
}

EFI_STATUS PlatformServices::SmiHandlerUnRegister(EFI_HANDLE dispatchHandle) {
  return P().smi_.Unregister(dispatchHandle);
}

// Memory access through the CPU I/O service is not modelled; callers have the port functions
// below.
EFI_STATUS PlatformServices::SmmMemAccess(const void*, EFI_SMM_IO_WIDTH, UINT64, UINTN, void*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS PlatformServices::SmmIoRead(const void*, EFI_SMM_IO_WIDTH width, UINT64 address,
                                       UINTN count, void* buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Ports are 16 bits wide, so this check must come before the cast: 0x10070 would otherwise be
  // cut down to port 0x70.
  if (width != SMM_IO_UINT8 || address > 0xFFFF) return EFI_UNSUPPORTED;
  auto* bytes = static_cast<UINT8*>(buffer);
  // Every access goes to the same port; only the buffer position advances. A port the CMOS does
  // not serve ends the loop with EFI_UNSUPPORTED, and a count of 0 succeeds without touching a
  // port.
  for (UINTN i = 0; i < count; ++i) {
    if (!P().cmos_.PortRead(static_cast<UINT16>(address), &bytes[i])) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PlatformServices::SmmIoWrite(const void*, EFI_SMM_IO_WIDTH width, UINT64 address,
                                        UINTN count, void* buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Same limits as SmmIoRead: byte width and a 16-bit port.
  if (width != SMM_IO_UINT8 || address > 0xFFFF) return EFI_UNSUPPORTED;
  const auto* bytes = static_cast<const UINT8*>(buffer);
  // Bytes are written in buffer order to one port. Those written before a refusal stay written.
  for (UINTN i = 0; i < count; ++i) {
    if (!P().cmos_.PortWrite(static_cast<UINT16>(address), bytes[i])) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// ---- Boot services ----

EFI_STATUS PlatformServices::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  return P().bootPool_.AllocatePool(type, size, buffer);
}

EFI_STATUS PlatformServices::FreePool(void* buffer) {
  HostPlatform& p = P();
  // The mirror image of SmmFreePool, but here the SMRAM test alone decides; other pointers are
  // left to the boot pool to judge.
  if (p.smram_.Contains(buffer)) {
    // An SMRAM block handed to boot services: counted, and kept.
    p.smram_.CountWrongServiceFree();
    return EFI_INVALID_PARAMETER;
  }
  return p.bootPool_.FreePool(buffer);
}

EFI_STATUS PlatformServices::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE, UINTN pages,
                                           EFI_PHYSICAL_ADDRESS* memory) {
  // Same rule as SmmAllocatePages: no allocation at a fixed address.
  if (type == AllocateAddress) return EFI_UNSUPPORTED;
  return P().bootPool_.AllocatePages(pages, memory);
}

EFI_STATUS PlatformServices::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  HostPlatform& p = P();
  // Tests the first address of the range; pages that begin in SMRAM are counted as a wrong-service
  // free and kept.
  if (p.smram_.Contains(reinterpret_cast<void*>(memory))) {
    p.smram_.CountWrongServiceFree();
    return EFI_INVALID_PARAMETER;
  }
  return p.bootPool_.FreePages(memory, pages);
}

EFI_STATUS PlatformServices::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                            void** interface) {
  return P().bootProtocols_.HandleProtocol(handle, protocol, interface);
}

EFI_STATUS PlatformServices::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType,
                                                const EFI_GUID* protocol, void*,
                                                UINTN* noHandles, EFI_HANDLE** buffer) {
  if (noHandles == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (searchType == ByRegisterNotify) return EFI_UNSUPPORTED;
  // A search by protocol needs a GUID. For AllHandles the argument is ignored and null is passed
  // on, which asks the database for its handles without a filter.
  if (searchType == ByProtocol && protocol == nullptr) return EFI_INVALID_PARAMETER;
  HostPlatform& p = P();
  const std::vector<EFI_HANDLE> handles =
      p.bootProtocols_.Handles(searchType == AllHandles ? nullptr : protocol);
  *noHandles = 0;
  *buffer = nullptr;
  // The outputs were cleared just above, so a caller sees 0 handles and a null buffer on this path
  // and when the allocation fails.
  if (handles.empty()) return EFI_NOT_FOUND;
  void* block = nullptr;
  // The array comes from the boot pool because the caller owns it and returns it with the boot
  // services' FreePool. Three handles of 8 bytes take 24 bytes.
  if (EFI_ERROR(p.bootPool_.AllocatePool(EfiBootServicesData,
                                         handles.size() * sizeof(EFI_HANDLE), &block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(block, handles.data(), handles.size() * sizeof(EFI_HANDLE));
  *noHandles = handles.size();
  *buffer = static_cast<EFI_HANDLE*>(block);
  return EFI_SUCCESS;
}

EFI_STATUS PlatformServices::LocateProtocol(const EFI_GUID* protocol, void* registration,
                                            void** interface) {
  return P().bootProtocols_.Locate(protocol, registration, interface);
}

// The event's notify function, context and group go to events_ unchanged; no argument is checked
// at this level.
EFI_STATUS PlatformServices::CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                           const void* context, const EFI_GUID* group,
                                           EFI_EVENT* event) {
  return P().events_.Create(type, tpl, notify, context, group, event);
}

// ---- Runtime services ----

EFI_STATUS PlatformServices::RuntimeGetVariable(const CHAR16* name, const EFI_GUID* vendor,
                                                UINT32* attributes, UINTN* dataSize,
                                                void* data) {
  // The peer answers this call, so its mailbox is the one variable that can be found here.
  return P().peer_.GetVariable(name, vendor, attributes, dataSize, data);
}

// This and the next three functions leave their arguments untouched and answer EFI_NOT_READY, so a
// call that lands here fails visibly instead of returning made-up data.
EFI_STATUS PlatformServices::UnservedGetVariable(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*,
                                                 void*) {
  return EFI_NOT_READY;
}
EFI_STATUS PlatformServices::UnservedGetNextVariableName(UINTN*, CHAR16*, EFI_GUID*) {
  return EFI_NOT_READY;
}
EFI_STATUS PlatformServices::UnservedSetVariable(const CHAR16*, const EFI_GUID*, UINT32, UINTN,
                                                 const void*) {
  return EFI_NOT_READY;
}
EFI_STATUS PlatformServices::UnservedQueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*) {
  return EFI_NOT_READY;
}

// ---- DXE services ----

EFI_STATUS PlatformServices::GetMemorySpaceDescriptor(UINT64 address,
                                                      EFI_GCD_MEMORY_SPACE_DESCRIPTOR* out) {
  // The lookup counter and any failure set on the map apply here, since the map handles the whole
  // call.
  return P().memoryMap_.Describe(address, out);
}

// ---- Protocols ----

EFI_STATUS PlatformServices::InSmm(const EFI_SMM_BASE2_PROTOCOL*, BOOLEAN* inSmram) {
  // Succeeds even outside SMM: the answer is in the flag, which follows the platform's InSmm
  // option.
  if (inSmram == nullptr) return EFI_INVALID_PARAMETER;
  *inSmram = P().options_.InSmm;
  return EFI_SUCCESS;
}

EFI_STATUS PlatformServices::GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL*,
                                             EFI_SMM_SYSTEM_TABLE2** smst) {
  if (smst == nullptr) return EFI_INVALID_PARAMETER;
  HostPlatform& p = P();
  // The table is withheld when the option forces a failure or the platform is not in SMM; *smst is
  // then left as it was.
  if (p.options_.GetSmstFails || !p.options_.InSmm) return EFI_UNSUPPORTED;
  *smst = &p.smst_;
  return EFI_SUCCESS;
}

EFI_STATUS PlatformServices::GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL*, UINTN* size,
                                             EFI_SMRAM_DESCRIPTOR* map) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  const auto& ranges = P().smram_.Ranges();
  const UINTN needed = ranges.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
  // The size test comes before the null test so that a caller can ask with size 0 and no map,
  // learn the bytes needed, and call again with a buffer.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(map, ranges.data(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS PlatformServices::CheckBuffer(const void* buffer, UINTN size) {
  HostPlatform& p = P();
  // Counted before any test, so rejected buffers are included in the total.
  ++p.bufferChecks_;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  const auto start = reinterpret_cast<uintptr_t>(buffer);
  // Catches a range that wraps past the top of the address space: a start 16 bytes below the top
  // with size 32 ends at 16, which is less than the start.
  if (start + size < start) return EFI_INVALID_PARAMETER;
  // The whole range is tested, not just its first byte, so a buffer that starts outside SMRAM and
  // runs into it is denied.
  if (p.smram_.Overlaps(buffer, size)) return EFI_ACCESS_DENIED;
  return EFI_SUCCESS;
}

EFI_STATUS PlatformServices::GetFlashAccess(FlashAccess** access) {
  if (access == nullptr) return EFI_INVALID_PARAMETER;
  HostPlatform& p = P();
  // A configured failure takes precedence and leaves *access untouched.
  if (EFI_ERROR(p.flashProviderFailure_)) return p.flashProviderFailure_;
  // Success with a null table is a separate outcome, so callers must check the pointer as well as
  // the status.
  if (p.flashProviderNull_ || p.flashAccess_ == nullptr) {
    *access = nullptr;
    return EFI_SUCCESS;
  }
  *access = p.flashAccess_->Table();
  return EFI_SUCCESS;
}

EFI_STATUS PlatformServices::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self,
                                         const EFI_GUID* name, UINT8 type, UINTN instance,
                                         void** buffer, UINTN* bufferSize,
                                         UINT32* authenticationStatus) {
  // Passes self through as well, leaving the argument checks and the buffer rules to the firmware
  // volume object.
  return P().firmwareVolume_.ReadSection(self, name, type, instance, buffer, bufferSize,
                                         authenticationStatus);
}

}  // namespace nvar::host
