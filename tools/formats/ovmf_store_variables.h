// What an edk2 store for OVMF holds for an image: the image's non-volatile
// variables as the driver serves them at boot, and the variables OVMF's own
// variable and Secure Boot drivers keep beside the keys.
//
// Found by booting Debian's OVMF (OVMF_CODE_4M.secboot.fd) under QEMU on
// stores holding chosen variables, and by reading the stores it writes:
//   - PK, KEK, db and dbx alone (attributes 0x27, with a time stamp) turn
//     Secure Boot on: an unsigned binary is refused. OVMF then adds
//     "SecureBootEnable" = 1, "CustomMode" = 0, "certdb" (empty) and
//     "VendorKeysNv" = 1 itself.
//   - "SecureBootEnable" (F0A30BC7-AF08-4556-99C4-001009C93A44, 0x3) = 0
//     beside an enrolled PK turns Secure Boot off; without PK, = 1 does not
//     turn it on. A PK without time-based authentication (0x7), which the
//     driver does not count as enrolled, is enforced by OVMF as well, unless
//     "SecureBootEnable" = 0. So the store carries "SecureBootEnable" = 1
//     when the image's PK is enrolled, 0 when a PK is stored but not
//     enrolled, and none without PK (as Debian's OVMF_VARS_4M.fd).
//   - "CustomMode" (C076EC0C-7028-4399-A072-71EE5C448B9F, 0x3) = 1 does not
//     turn Secure Boot off; the store carries 0, the value OVMF writes.
//   - Key variables with time stamps of zero are enforced as well; the
//     image's times are kept all the same, since a later signed update must
//     carry a newer time than the stored one.
// The rest mirrors OVMF_VARS_4M.snakeoil.fd: "certdb" (0x27, an empty
// list: its 4-byte size) and "VendorKeysNv" (0x23, the image's VendorKeys
// state, when it has one).
#pragma once

#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/secure_boot_guids.h"
#include "tools/formats/edk2_store_writer.h"
#include "tools/formats/variable_entry.h"

namespace nvar::tool {

// "SecureBootEnable" is under SECURE_BOOT_ENABLE_GUID (secure_boot_guids.h).
// C076EC0C-7028-4399-A072-71EE5C448B9F: "CustomMode".
inline constexpr EFI_GUID kOvmfCustomModeGuid = {
    0xC076EC0C, 0x7028, 0x4399, {0xA0, 0x72, 0x71, 0xEE, 0x5C, 0x44, 0x8B, 0x9F}};
// D9BEE56E-75DC-49D9-B4D7-B534210F637A: "certdb".
inline constexpr EFI_GUID kOvmfCertDbGuid = {
    0xD9BEE56E, 0x75DC, 0x49D9, {0xB4, 0xD7, 0xB5, 0x34, 0x21, 0x0F, 0x63, 0x7A}};
// 9073E4E0-60EC-4B6E-9903-4C223C260F3C: OVMF's "VendorKeysNv".
inline constexpr EFI_GUID kOvmfVendorKeysGuid = {
    0x9073E4E0, 0x60EC, 0x4B6E, {0x99, 0x03, 0x4C, 0x22, 0x3C, 0x26, 0x0F, 0x3C}};

// The store's variables for Served (what the driver enumerates at boot, with
// data, attributes and time values). Volatile variables are left out, as a
// store holds none; the image's own copies of the four firmware variables
// above are replaced by the values described there. Throws a usage
// ToolError (exit status 2) naming the variable for what edk2 cannot
// express: a count-based authenticated variable (AW), and a private
// time-based authenticated one, whose binding to its signer edk2 keeps in
// "certdb" in a form nvar's key digest cannot be turned into.
std::vector<edk2::StoreVariable> OvmfStoreVariables(const std::vector<VariableEntry>& Served);

}  // namespace nvar::tool
