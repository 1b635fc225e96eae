// FlashAccess: the table of flash operations another SMM driver of the
// platform hands out, and the protocol through which start-up obtains it.
// The flash-backed store reaches flash only through this table.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/efi_types.h"

namespace nvar {

// Addresses are absolute flash addresses; no member takes a protocol
// pointer. Every member returns EFI_STATUS; an error status is a failure.
//
// Callers rely on:
// - EnableWrites, then any number of Erase and Write calls, then
//   DisableWrites. Read may be called at any time, writes enabled or not.
// - Write only clears bits: the caller programs erased bytes, or bytes whose
//   new value sets no bit the old value lacks. No erase precedes such a write.
// - After a failed Erase or Write, Read returns what flash really holds in
//   that range, partly programmed bytes included.
using FLASH_ACCESS_READ = EFI_STATUS (*)(UINTN Address, UINTN Length, void* Buffer);
using FLASH_ACCESS_ERASE = EFI_STATUS (*)(UINTN Address, UINTN Length);
using FLASH_ACCESS_WRITE = EFI_STATUS (*)(UINTN Address, UINTN Length, const void* Buffer);
using FLASH_ACCESS_ENABLE_WRITES = EFI_STATUS (*)();
using FLASH_ACCESS_DISABLE_WRITES = EFI_STATUS (*)();

struct FlashAccess {
  FLASH_ACCESS_READ Read;
  FLASH_ACCESS_ERASE Erase;    // sets the range to 0xFF
  FLASH_ACCESS_WRITE Write;    // programs the range (clears bits only)
  void* Reserved;              // present in the table, never called
  FLASH_ACCESS_ENABLE_WRITES EnableWrites;
  FLASH_ACCESS_DISABLE_WRITES DisableWrites;
};
static_assert(sizeof(FlashAccess) == 6 * sizeof(void*), "FlashAccess has six members");
static_assert(offsetof(FlashAccess, Read) == 0);
static_assert(offsetof(FlashAccess, Erase) == 8);
static_assert(offsetof(FlashAccess, Write) == 16);
static_assert(offsetof(FlashAccess, Reserved) == 24);
static_assert(offsetof(FlashAccess, EnableWrites) == 32);
static_assert(offsetof(FlashAccess, DisableWrites) == 40);

// Called once at start-up, without a protocol pointer. A failure or a null
// table means the platform offers no flash.
using FLASH_ACCESS_PROVIDER_GET = EFI_STATUS (*)(FlashAccess** Access);

struct FlashAccessProvider {
  FLASH_ACCESS_PROVIDER_GET GetFlashAccess;
};
static_assert(offsetof(FlashAccessProvider, GetFlashAccess) == 0);

// 00FED7C6-AD32-4793-8194-D2D241A33F10: the SMM protocol of the provider.
inline constexpr EFI_GUID FlashAccessProviderGuid = {
    0x00FED7C6, 0xAD32, 0x4793, {0x81, 0x94, 0xD2, 0xD2, 0x41, 0xA3, 0x3F, 0x10}};

}  // namespace nvar
