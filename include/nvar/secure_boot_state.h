// The Secure Boot state the driver keeps in SMRAM: the mode, the vendor-keys
// state, the copy of "SecureBootSetup", the located signature service and
// the two digest buffers of the authenticated-write check.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

struct SignatureService;

// SecureBootMode values.
inline constexpr UINT32 SECURE_BOOT_MODE_USER = 0;
inline constexpr UINT32 SECURE_BOOT_MODE_SETUP = 1;
inline constexpr UINT32 SECURE_BOOT_MODE_AUDIT = 2;
inline constexpr UINT32 SECURE_BOOT_MODE_DEPLOYED = 3;

inline constexpr UINTN kSecureBootSetupSize = 7;
inline constexpr UINTN kMaxAuthDigestSize = 64;  // SHA-512
inline constexpr UINTN kKeyHashSize = 32;        // SHA-256

struct SecureBootState {
  UINT32 SecureBootMode;
  UINT8 VendorKeysState;
  // Byte 0 = 1: Secure Boot is active once a platform key is enrolled;
  // byte 1 = 1: the key-management override is requested.
  UINT8 SecureBootSetupCache[kSecureBootSetupSize];
  // Null until located at start-up or by the protocol notification.
  const SignatureService* Service;
  // Reused by every write: SMM handles one request at a time.
  UINT8 AuthDigest[kMaxAuthDigestSize];
  UINT8 KeyHash[kKeyHashSize];
};

}  // namespace nvar
