// Certificates whose private keys are public, by the SHA-256 fingerprint of
// the DER certificate: Debian's OVMF snakeoil key (PkKek-1-snakeoil.pem in
// the ovmf package, PK, KEK and db of OVMF_VARS_4M.snakeoil.fd) always, and
// the lines of a user's file.
#pragma once

#include <map>
#include <string>

namespace nvar::tool {

// Fingerprint (64 lower-case hex digits) -> what the key is.
using KnownTestKeys = std::map<std::string, std::string>;

KnownTestKeys BuiltInTestKeys();

// Adds the fingerprints of File: one per line, hex with or without colons
// (as `openssl x509 -fingerprint -sha256` prints it, "sha256 Fingerprint="
// prefix allowed), then optionally a description; "#" starts a comment.
// Throws a usage error naming the line that is not one.
void ReadKnownTestKeys(const std::string& File, KnownTestKeys& Keys);

}  // namespace nvar::tool
