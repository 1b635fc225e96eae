// Names of the GUID HOBs the driver reads, and the vendor of the variable
// that gathers the PEI variable records.
#pragma once

#include "nvar/efi_guid.h"

namespace nvar::host {

// C0EC00FD-C2F8-4E47-90EF-9C8155285BEC: the NVRAM HOB.
inline constexpr EFI_GUID kNvramHobGuid = {
    0xC0EC00FD, 0xC2F8, 0x4E47, {0x90, 0xEF, 0x9C, 0x81, 0x55, 0x28, 0x5B, 0xEC}};
// 9F7D5E81-252A-40E3-9106-D345255008BC: one PEI variable record.
inline constexpr EFI_GUID kPeiVariableHobGuid = {
    0x9F7D5E81, 0x252A, 0x40E3, {0x91, 0x06, 0xD3, 0x45, 0x25, 0x50, 0x08, 0xBC}};
// AAF32C78-947B-439A-A180-2E144EC37792: HOB variable store, authenticated form.
inline constexpr EFI_GUID kAuthHobVariableStoreGuid = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
// DDCF3616-3275-4164-98B6-FE85707FFE7D: HOB variable store, plain form.
inline constexpr EFI_GUID kPlainHobVariableStoreGuid = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};
// 01368881-C4AD-4B1D-B631-D57A8EC8DB6B: vendor of "KovPeiVarStr".
inline constexpr EFI_GUID kPeiVariableStoreVendorGuid = {
    0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};

}  // namespace nvar::host
