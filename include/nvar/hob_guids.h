// GUIDs of the HOBs start-up reads and of the variable-store formats that
// earlier boot phases and other firmware use: one definition for the
// driver, the host platform that builds the HOB list and the tool's edk2
// store reader and writer.
#pragma once

#include "nvar/efi_guid.h"

namespace nvar {

// C0EC00FD-C2F8-4E47-90EF-9C8155285BEC: the HOB describing the
// non-volatile store.
inline constexpr EFI_GUID NVRAM_HOB_GUID = {
    0xC0EC00FD, 0xC2F8, 0x4E47, {0x90, 0xEF, 0x9C, 0x81, 0x55, 0x28, 0x5B, 0xEC}};
// 9F7D5E81-252A-40E3-9106-D345255008BC: one PEI variable record.
inline constexpr EFI_GUID PEI_VARIABLE_HOB_GUID = {
    0x9F7D5E81, 0x252A, 0x40E3, {0x91, 0x06, 0xD3, 0x45, 0x25, 0x50, 0x08, 0xBC}};
// AAF32C78-947B-439A-A180-2E144EC37792: a variable store of authenticated
// variable headers (a HOB variable store, an edk2 store file).
inline constexpr EFI_GUID HOB_VARIABLE_STORE_AUTH_GUID = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
// DDCF3616-3275-4164-98B6-FE85707FFE7D: the same with plain variable headers.
inline constexpr EFI_GUID HOB_VARIABLE_STORE_PLAIN_GUID = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};

}  // namespace nvar
