// GUIDs under which the policy subsystem is reached.
#pragma once

#include "nvar/efi_guid.h"

namespace nvar {

// 5640E7E6-C937-4952-BA87-956B514231ED: VariablePolicyProtocol.
inline constexpr EFI_GUID VARIABLE_POLICY_PROTOCOL_GUID = {
    0x5640E7E6, 0xC937, 0x4952, {0xBA, 0x87, 0x95, 0x6B, 0x51, 0x42, 0x31, 0xED}};
// B0D8F3C1-B7DE-4C11-BC89-2FB562C8C411: VariablePropertyProtocol.
inline constexpr EFI_GUID VARIABLE_PROPERTY_PROTOCOL_GUID = {
    0xB0D8F3C1, 0xB7DE, 0x4C11, {0xBC, 0x89, 0x2F, 0xB5, 0x62, 0xC8, 0xC4, 0x11}};
// DA1B0D11-D1A7-46C4-9DC9-F3714875C6EB: the SMI handler of policy requests.
inline constexpr EFI_GUID VARIABLE_POLICY_HANDLER_GUID = {
    0xDA1B0D11, 0xD1A7, 0x46C4, {0x9D, 0xC9, 0xF3, 0x71, 0x48, 0x75, 0xC6, 0xEB}};

}  // namespace nvar
