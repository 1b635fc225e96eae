// NvarExitCheck.efi: ends boot services the way an operating system loader
// does, with NvarDxe.efi loaded, and checks that the runtime-services table
// no longer leads into the driver (which lives in boot-services memory):
// GetVariable of a variable that only the driver's store holds must find
// it before, and must not find it after, the end of boot services. The
// verdict goes straight to the first serial port (the console is gone by
// then), then the machine powers off through ResetSystem.
//   NvarExitCheck: before 0x0 after 0x800000000000000E
#include "nvar/uefi_system_table.h"
#include "support/ucs2_print.h"

namespace nvar::firmware {
namespace {

constexpr EFI_GUID kProbeGuid = {
    0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
constexpr UINT16 kSerialPort = 0x3F8;
constexpr UINT32 kResetShutdown = 2;

using GetMemoryMapFn = EFI_STATUS (*)(UINTN* MapSize, void* Map, UINTN* MapKey,
                                      UINTN* DescriptorSize, UINT32* DescriptorVersion);
using ExitBootServicesFn = EFI_STATUS (*)(EFI_HANDLE ImageHandle, UINTN MapKey);
using ResetSystemFn = void (*)(UINT32 ResetType, EFI_STATUS Status, UINTN DataSize,
                               const void* Data);

void SerialLine(const CHAR16* Text) {
  for (const CHAR16* c = Text; *c != 0; ++c) {
    const UINT8 byte = static_cast<UINT8>(*c);
    asm volatile("outb %0, %1" : : "a"(byte), "Nd"(kSerialPort));
  }
}

EFI_STATUS Probe(EFI_RUNTIME_SERVICES* Rt) {
  UINT8 data[64];
  UINTN size = sizeof(data);
  return Rt->GetVariable(u"NvarExitProbe", &kProbeGuid, nullptr, &size, data);
}

// The memory map into a static buffer, then ExitBootServices with its key;
// once more if the map changed in between.
EFI_STATUS EndBootServices(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES* Bs) {
  static UINT8 map[64 * 1024];
  const auto getMap = reinterpret_cast<GetMemoryMapFn>(Bs->GetMemoryMap);
  const auto exit = reinterpret_cast<ExitBootServicesFn>(Bs->ExitBootServices);
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  for (int attempt = 0; attempt < 2 && EFI_ERROR(status); ++attempt) {
    UINTN size = sizeof(map);
    UINTN key = 0;
    UINTN descriptorSize = 0;
    UINT32 version = 0;
    status = getMap(&size, map, &key, &descriptorSize, &version);
    if (EFI_ERROR(status)) return status;
    status = exit(ImageHandle, key);
  }
  return status;
}

}  // namespace
}  // namespace nvar::firmware

extern "C" nvar::EFI_STATUS NvarExitCheckEntry(nvar::EFI_HANDLE ImageHandle,
                                               nvar::EFI_SYSTEM_TABLE* SystemTable) {
  using namespace nvar;
  using namespace nvar::firmware;
  EFI_RUNTIME_SERVICES* rt = SystemTable->RuntimeServices;
  const EFI_STATUS before = Probe(rt);
  const EFI_STATUS ended = EndBootServices(ImageHandle, SystemTable->BootServices);
  const EFI_STATUS after = EFI_ERROR(ended) ? ended : Probe(rt);
  CHAR16 line[128];
  UnicodeSPrint(line, sizeof(line), u"\r\nNvarExitCheck: before 0x%lx after 0x%lx exit 0x%lx\r\n",
                before, after, ended);
  SerialLine(line);
  reinterpret_cast<ResetSystemFn>(rt->ResetSystem)(kResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
