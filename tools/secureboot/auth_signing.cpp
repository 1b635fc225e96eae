/*
 * Produces signed variable writes with libcrypto. The AuthSigner constructor loads a certificate
 * and a key and accepts them only as a matching pair; Sign then serializes the request through
 * SignedBytes, signs those bytes and puts the descriptor in front of the payload. The signature
 * covers the name, GUID, attributes and time, so the write must be sent with the same values that
 * were given to Sign. ParseEfiTimeText supplies such a time from text.
 */
#include "tools/secureboot/auth_signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>

#include "host/crypto/openssl_handles.h"
#include "nvar/auth_guids.h"
#include "support/little_endian.h"
#include "tools/cli/tool_error.h"
#include "tools/formats/signature_list_decode.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"

namespace nvar::tool {

using host::crypto::EvpPkeyPtr;
using host::crypto::OpensslBytes;
using host::crypto::Pkcs7Ptr;
using host::crypto::X509Ptr;

// Defined here so that the header needs no OpenSSL types; the destructor stands below for the same
// reason, since unique_ptr must see the complete type to delete it.
struct AuthSigner::Keys {
  EvpPkeyPtr Key;
  X509Ptr Cert;
};

namespace {

using BioPtr = std::unique_ptr<BIO, host::crypto::LibcryptoFree<BIO, BIO_free_all>>;

// The BIO reads Bytes in place, so the vector must outlive it.
BioPtr MemoryBio(const std::vector<uint8_t>& Bytes) {
  return BioPtr(BIO_new_mem_buf(Bytes.data(), static_cast<int>(Bytes.size())));
}

}  // namespace

AuthSigner::AuthSigner(const std::string& KeyFile, const std::string& CertFile)
    : keys_(std::make_unique<Keys>()) {
  const auto certBytes = ReadWholeFile(CertFile, kExitUsage, kMaxValueBytes, kValueLimitText);
  // Qualified because the member function CertificateDer hides the free one inside this class.
  const auto der = nvar::tool::CertificateDer(certBytes);
  if (!der) throw UsageError("--cert " + CertFile + ": not a certificate (PEM or DER)");
  der_ = *der;
  const unsigned char* p = der_.data();
  keys_->Cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der_.size())));
  const auto keyBytes = ReadWholeFile(KeyFile, kExitUsage, kMaxValueBytes, kValueLimitText);
  BioPtr bio = MemoryBio(keyBytes);
  keys_->Key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!keys_->Key) {
    const unsigned char* k = keyBytes.data();
    keys_->Key.reset(d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(keyBytes.size())));
  }
  // A failed PEM attempt leaves entries in OpenSSL's error queue even when the DER attempt
  // succeeds.
  ERR_clear_error();
  if (!keys_->Key) {
    throw UsageError("--key " + KeyFile + ": not a private key (PEM or DER, unencrypted)");
  }
  if (!keys_->Cert || X509_check_private_key(keys_->Cert.get(), keys_->Key.get()) != 1) {
    ERR_clear_error();
    throw UsageError("--key " + KeyFile + " does not belong to the certificate " + CertFile);
  }
}

AuthSigner::~AuthSigner() = default;

// The order and widths are fixed, since the verifier must rebuild the same bytes. The name is
// little-endian UTF-16 without a terminator: "PK" gives 50 00 4B 00, and with a 100-byte payload
// the result is 4 + 16 + 4 + 16 + 100 = 140 bytes.
std::vector<uint8_t> SignedBytes(const std::u16string& Name, const EFI_GUID& Guid,
                                 uint32_t Attributes, const EfiTimeBytes& Time,
                                 const std::vector<uint8_t>& Payload) {
  std::vector<uint8_t> out;
  out.reserve(Name.size() * 2 + 16 + 4 + 16 + Payload.size());
  for (char16_t c : Name) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  const auto* g = reinterpret_cast<const uint8_t*>(&Guid);
  out.insert(out.end(), g, g + sizeof(Guid));
  uint8_t attributes[4];
  StoreLe32(attributes, Attributes);
  out.insert(out.end(), attributes, attributes + 4);
  out.insert(out.end(), Time.begin(), Time.end());
  out.insert(out.end(), Payload.begin(), Payload.end());
  return out;
}

std::vector<uint8_t> AuthSigner::Sign(const std::u16string& Name, const EFI_GUID& Guid,
                                      uint32_t Attributes, const EfiTimeBytes& Time,
                                      const std::vector<uint8_t>& Payload) const {
  const std::vector<uint8_t> message = SignedBytes(Name, Guid, Attributes, Time, Payload);
  BioPtr data = MemoryBio(message);
  const int flags = PKCS7_BINARY | PKCS7_DETACHED | PKCS7_NOATTR;
  // PKCS7_PARTIAL creates the structure with no signer and leaves the data unread, so that the
  // signer can be added with SHA-256 named explicitly; PKCS7_final then digests the message.
  Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, data.get(), flags | PKCS7_PARTIAL));
  if (!p7 ||
      PKCS7_sign_add_signer(p7.get(), keys_->Cert.get(), keys_->Key.get(), EVP_sha256(), flags) ==
          nullptr ||
      PKCS7_final(p7.get(), data.get(), flags) != 1) {
    ERR_clear_error();
    throw UsageError("sign: libcrypto could not sign with this key and certificate");
  }
  // CertData is the SignedData itself, without the ContentInfo around it.
  unsigned char* raw = nullptr;
  // With raw null, libcrypto allocates the buffer; owned holds it from the next line on, so the
  // throw below does not leak it.
  const int size = i2d_PKCS7_SIGNED(p7->d.sign, &raw);
  OpensslBytes owned(raw);
  if (size <= 0) throw UsageError("sign: libcrypto could not encode the signature");

  std::vector<uint8_t> out(Time.begin(), Time.end());
  uint8_t header[24];
  // The length covers this 24-byte header and the signature but not the time: a 1200-byte
  // signature gives 1224, and the payload starts at 16 + 1224 = 1240.
  StoreLe32(header, static_cast<uint32_t>(sizeof(header) + static_cast<size_t>(size)));
  StoreLe16(header + 4, 0x0200);  // wRevision
  StoreLe16(header + 6, 0x0EF1);  // WIN_CERT_TYPE_EFI_GUID
  std::memcpy(header + 8, &EFI_CERT_TYPE_PKCS7_GUID, 16);
  out.insert(out.end(), header, header + sizeof(header));
  out.insert(out.end(), raw, raw + size);
  out.insert(out.end(), Payload.begin(), Payload.end());
  return out;
}

std::optional<EfiTimeBytes> ParseEfiTimeText(const std::string& Text) {
  unsigned year, month, day, hour, minute, second;
  char tail;
  // The length test rejects fields with missing digits, and a seventh conversion would mean
  // trailing text.
  if (Text.size() != 19 || std::sscanf(Text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &year, &month,
                                       &day, &hour, &minute, &second, &tail) != 6) {
    return std::nullopt;
  }
  EfiTimeBytes t{};
  t[0] = static_cast<uint8_t>(year & 0xFF);
  t[1] = static_cast<uint8_t>(year >> 8);
  t[2] = static_cast<uint8_t>(month);
  t[3] = static_cast<uint8_t>(day);
  t[4] = static_cast<uint8_t>(hour);
  t[5] = static_cast<uint8_t>(minute);
  t[6] = static_cast<uint8_t>(second);
  const auto seconds = SecondsFromEfiTime(t);
  // Converting back must give the same bytes, so a date that would be shifted to another day is
  // refused.
  if (!seconds || *seconds == 0 || EfiTimeFromSeconds(*seconds) != t) return std::nullopt;
  return t;
}

}  // namespace nvar::tool
