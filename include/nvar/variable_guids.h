// Vendor GUIDs that the SetVariable rules and the SMM service tables name.
// EFI_GLOBAL_VARIABLE, EFI_IMAGE_SECURITY_DATABASE_GUID, DefaultsVendorGuid
// and SMM_VARIABLE_GUID are in efi_guid.h.
#pragma once

#include "nvar/efi_guid.h"

namespace nvar {

// 414E6BDD-E47B-47CC-B244-BB61020CF516: vendor of the "HwErrRec####" records.
inline constexpr EFI_GUID EFI_HARDWARE_ERROR_VARIABLE = {
    0x414E6BDD, 0xE47B, 0x47CC, {0xB2, 0x44, 0xBB, 0x61, 0x02, 0x0C, 0xF5, 0x16}};
// E20939BE-32D4-41BE-A150-897F85D49829: "MemoryOverwriteRequestControl".
inline constexpr EFI_GUID MEMORY_ONLY_RESET_CONTROL_GUID = {
    0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
// BB983CCF-151D-40E1-A07B-4A17BE168292: "MemoryOverwriteRequestControlLock".
inline constexpr EFI_GUID MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID = {
    0xBB983CCF, 0x151D, 0x40E1, {0xA0, 0x7B, 0x4A, 0x17, 0xBE, 0x16, 0x82, 0x92}};
// ED32D533-99E6-4209-9CC0-2D72CDD998A7: the VariableServices instance whose
// SetVariable is always trusted.
inline constexpr EFI_GUID TRUSTED_SMM_VARIABLE_GUID = {
    0xED32D533, 0x99E6, 0x4209, {0x9C, 0xC0, 0x2D, 0x72, 0xCD, 0xD9, 0x98, 0xA7}};

}  // namespace nvar
