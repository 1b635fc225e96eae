// AuthDigest: the digest a time-based write's PKCS#7 signature covers,
// computed with the algorithm the signature names.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// What the signer checks hand to the signature service.
struct SignedWrite {
  const UINT8* CertData;  // the PKCS#7 SignedData
  UINTN CertSize;
  const UINT8* Digest;    // the driver's AuthDigest buffer
  UINTN DigestSize;       // 32, 48 or 64
};

// Fills Driver's AuthDigest over the name (without terminator), the vendor
// GUID, Attributes (4 bytes little-endian), the 16-byte TimeStamp and the
// payload. EFI_UNSUPPORTED for a digest algorithm other than SHA-256/384/512;
// any failure of the service is returned.
EFI_STATUS ComputeAuthDigest(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, const UINT8* TimeStamp, const UINT8* Payload,
                             UINTN PayloadSize, SignedWrite* Write);

}  // namespace nvar
