// Vendor GUIDs of the Secure Boot state and configuration variables.
// EFI_GLOBAL_VARIABLE and EFI_IMAGE_SECURITY_DATABASE_GUID are in efi_guid.h.
#pragma once

#include "nvar/efi_guid.h"

namespace nvar {

// 7B59104A-C00D-4158-87FF-F04D6396A915: "SecureBootSetup",
// "DremFtmSecureBootSetup" and "AuthVarPreBootPhase".
inline constexpr EFI_GUID SECURE_BOOT_SETUP_GUID = {
    0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
// 550E42E1-B6FA-4E99-BBD9-1A901F001D7A: "VendorKeysNv".
inline constexpr EFI_GUID VENDOR_KEYS_NV_GUID = {
    0x550E42E1, 0xB6FA, 0x4E99, {0xBB, 0xD9, 0x1A, 0x90, 0x1F, 0x00, 0x1D, 0x7A}};
// 97E8965F-C761-4F48-B6E4-9FFA9CB2A2D6: "DeploymentModeNv".
inline constexpr EFI_GUID DEPLOYMENT_MODE_NV_GUID = {
    0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}};
// 40312829-7891-4ABD-B200-0C541B061939: "KovSecureBootAccess".
inline constexpr EFI_GUID KOV_SECURE_BOOT_ACCESS_GUID = {
    0x40312829, 0x7891, 0x4ABD, {0xB2, 0x00, 0x0C, 0x54, 0x1B, 0x06, 0x19, 0x39}};
// E770BB69-BCB4-4D04-9E97-23FF9456FEAC: "SystemAccess".
inline constexpr EFI_GUID SYSTEM_ACCESS_GUID = {
    0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};

}  // namespace nvar
