// Vendor GUIDs the benchmarks spread their variables over, as a firmware's
// store does, beside the ones the driver names (EFI_GLOBAL_VARIABLE,
// SETUP_VARIABLE_GUID, ...): one definition for every benchmark.
#pragma once

#include "nvar/efi_guid.h"

namespace nvar::bench {

inline constexpr EFI_GUID kPlatformVendor = {
    0x4DFBBAAB, 0x1392, 0x4FDE, {0xAB, 0xB8, 0xC4, 0x1C, 0xC5, 0xAD, 0x7D, 0x5D}};
inline constexpr EFI_GUID kMemoryVendor = {
    0x560BF58A, 0x1E0D, 0x4D7E, {0x95, 0x3F, 0x29, 0x80, 0xA2, 0x61, 0xE0, 0x31}};
inline constexpr EFI_GUID kDriversVendor = {
    0x64192DCA, 0xD034, 0x49D2, {0xA6, 0xDE, 0x65, 0xA8, 0x29, 0xEB, 0x4C, 0x74}};

}  // namespace nvar::bench
