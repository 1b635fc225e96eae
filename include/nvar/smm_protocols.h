// PI SMM protocols and notification GUIDs the driver locates or waits for,
// and the platform's buffer check.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"
#include "nvar/uefi_boot_services.h"

namespace nvar {

struct EFI_SMM_BASE2_PROTOCOL;
using EFI_SMM_INSIDE_OUT2 = EFI_STATUS (*)(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
using EFI_SMM_GET_SMST_LOCATION2 = EFI_STATUS (*)(const EFI_SMM_BASE2_PROTOCOL* This,
                                                  EFI_SMM_SYSTEM_TABLE2** Smst);
struct EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};

// One SMRAM range: 32 bytes.
struct EFI_SMRAM_DESCRIPTOR {
  UINT64 PhysicalStart;
  UINT64 CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32);

struct EFI_SMM_ACCESS2_PROTOCOL;
using EFI_SMM_CAPABILITIES2 = EFI_STATUS (*)(const EFI_SMM_ACCESS2_PROTOCOL* This,
                                             UINTN* SmramMapSize, EFI_SMRAM_DESCRIPTOR* SmramMap);
struct EFI_SMM_ACCESS2_PROTOCOL {
  void* Open;
  void* Close;
  void* Lock;
  EFI_SMM_CAPABILITIES2 GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};

// The platform's check of a communication buffer: an error means the
// buffer may not be used (it overlaps SMRAM, or is otherwise refused).
using BUFFER_CHECK_FN = EFI_STATUS (*)(const void* Buffer, UINTN Size);
struct BufferCheckProtocol {
  BUFFER_CHECK_FN CheckBuffer;
};

// F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191
inline constexpr EFI_GUID EFI_SMM_BASE2_PROTOCOL_GUID = {
    0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};
// C2702B74-800C-4131-8746-8FB5B89CE4AC
inline constexpr EFI_GUID EFI_SMM_ACCESS2_PROTOCOL_GUID = {
    0xC2702B74, 0x800C, 0x4131, {0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC}};
// 47B7FA8C-F4BD-4AF6-8200-333086F0D2C8
inline constexpr EFI_GUID EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID = {
    0x47B7FA8C, 0xF4BD, 0x4AF6, {0x82, 0x00, 0x33, 0x30, 0x86, 0xF0, 0xD2, 0xC8}};
// 27ABF055-B1B8-4C26-8048-748F37BAA2DF
inline constexpr EFI_GUID EFI_EVENT_GROUP_EXIT_BOOT_SERVICES = {
    0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
// DA473D7F-4B31-4D63-92B7-3D905EF84B84
inline constexpr EFI_GUID BUFFER_CHECK_PROTOCOL_GUID = {
    0xDA473D7F, 0x4B31, 0x4D63, {0x92, 0xB7, 0x3D, 0x90, 0x5E, 0xF8, 0x4B, 0x84}};
// 296EB418-C4C8-4E05-AB59-39E8AF56F00A: installed in SMM when boot services end.
inline constexpr EFI_GUID EXIT_BOOT_SERVICES_NOTIFY_GUID = {
    0x296EB418, 0xC4C8, 0x4E05, {0xAB, 0x59, 0x39, 0xE8, 0xAF, 0x56, 0xF0, 0x0A}};
// 6E057ECF-FA99-4F39-95BC-59F9921D17E4: installed in SMM at ready-to-boot.
inline constexpr EFI_GUID SMM_READY_TO_BOOT_NOTIFY_GUID = {
    0x6E057ECF, 0xFA99, 0x4F39, {0x95, 0xBC, 0x59, 0xF9, 0x92, 0x1D, 0x17, 0xE4}};
// 91ABC830-16FC-4D9E-A189-5FC8BB411402: the signature service.
inline constexpr EFI_GUID SIGNATURE_SERVICE_GUID = {
    0x91ABC830, 0x16FC, 0x4D9E, {0xA1, 0x89, 0x5F, 0xC8, 0xBB, 0x41, 0x14, 0x02}};

inline constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
inline constexpr EFI_TPL TPL_CALLBACK = 8;

}  // namespace nvar
