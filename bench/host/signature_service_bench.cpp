// Each operation of the host signature service, beside its floor measured
// in the same run: the bare libcrypto work the operation cannot avoid
// (one SHA-2 pass over the same bytes; decoding the same SignedData; one
// RSA-2048 public-key verification per signature or certificate link).
// Signatures are made at start by openssl smime and sign-efi-sig-list.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "host/crypto/host_signature_service.h"
#include "nvar/auth_guids.h"
#include "tests/host/signature_material.h"

namespace nvar::host {
namespace {

namespace t = testing;
using t::Bytes;

struct Material {
  Bytes Message;         // AuthDigest input of a db write, 4 KiB payload
  Bytes Digest;          // its SHA-256
  Bytes Bare;            // sign-efi-sig-list, signed by "pk"
  Bytes Attributes;      // openssl smime by "leaf", carrying "inter"
  Bytes Pk, Root;        // DER
  Bytes Modulus;         // of "pk"
  Bytes RsaSignature;    // PKCS#1 v1.5 of Digest by "pk"
};

const Material& Get() {
  static const Material m = [] {
    const auto& sm = t::SignatureMaterial::Get();
    t::Scratch scratch;
    Material r;
    Bytes payload(4096, 0x5A);
    r.Message = t::AuthMessage("db", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, t::TimestampBytes(),
                               payload);
    r.Digest = t::Sha256(r.Message);
    r.Bare = t::CertDataOf(t::SignEfiSigList(scratch, "db", payload, "pk"));
    r.Attributes = t::SmimeSign(scratch, r.Message, "leaf", {.Carry = {"inter"}});
    r.Pk = sm.Der("pk");
    r.Root = sm.Der("root");
    r.Modulus = sm.Modulus("pk");
    t::WriteFile(scratch.Path("d.bin"), r.Digest);
    t::Run("openssl pkeyutl -sign -inkey '" + sm.Key("pk") + "' -pkeyopt digest:sha256 -in '" +
           scratch.Path("d.bin") + "' -out '" + scratch.Path("s.bin") + "'");
    r.RsaSignature = t::ReadFile(scratch.Path("s.bin"));
    return r;
  }();
  return m;
}

void Check(EFI_STATUS status, benchmark::State& state) {
  if (status != EFI_SUCCESS) state.SkipWithError("operation failed");
}

// ---- ComputeHash: the AuthDigest's five buffers, 4 KiB payload ----
void BM_ComputeHash_AuthDigest(benchmark::State& state) {
  const Material& m = Get();
  HostSignatureService service;
  const SignatureService* s = service.Protocol();
  // name 4, GUID 16, attributes 4, time 16, payload: the same bytes in five parts.
  const UINT64 sizes[] = {4, 16, 4, 16, m.Message.size() - 40};
  const UINT8* buffers[5];
  UINT64 offset = 0;
  for (int i = 0; i < 5; ++i) {
    buffers[i] = m.Message.data() + offset;
    offset += sizes[i];
  }
  UINT8 digest[64];
  for (auto _ : state) {
    Check(s->ComputeHash(s, &EFI_HASH_ALGORITHM_SHA256_GUID, 5, buffers, sizes, digest), state);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.Message.size()));
}
BENCHMARK(BM_ComputeHash_AuthDigest);

void BM_Floor_Sha256(benchmark::State& state) {
  const Material& m = Get();
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  UINT8 digest[64];
  unsigned int size = 0;
  for (auto _ : state) {
    EVP_Digest(m.Message.data(), m.Message.size(), digest, &size, md, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_free(md);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.Message.size()));
}
BENCHMARK(BM_Floor_Sha256);

// ---- VerifyRsaSignature ----
void BM_VerifyRsaSignature(benchmark::State& state) {
  const Material& m = Get();
  HostSignatureService service;
  const SignatureService* s = service.Protocol();
  const CryptoBlob key{EFI_CERT_RSA2048_GUID, 256, m.Modulus.data()};
  const CryptoBlob digest{EFI_HASH_ALGORITHM_SHA256_GUID, 32, m.Digest.data()};
  for (auto _ : state) {
    Check(s->VerifyRsaSignature(s, &key, &digest, m.RsaSignature.data(), 256,
                                RSA_VERIFY_PKCS1_V15),
          state);
  }
}
BENCHMARK(BM_VerifyRsaSignature);

// One RSA-2048 PKCS#1 verification with a key built once.
void BM_Floor_RsaVerify(benchmark::State& state) {
  const Material& m = Get();
  const unsigned char* p = m.Pk.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(m.Pk.size()));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  for (auto _ : state) {
    if (EVP_PKEY_verify(ctx, m.RsaSignature.data(), 256, m.Digest.data(), 32) != 1) {
      state.SkipWithError("floor verify failed");
    }
  }
  EVP_PKEY_CTX_free(ctx);
  X509_free(cert);
}
BENCHMARK(BM_Floor_RsaVerify);

// ---- SignedDataOperation ----
// Arg 0: the bare SignedData of sign-efi-sig-list; 1: smime with signed
// attributes, signer under an intermediate.
const Bytes& CertData(const benchmark::State& state) {
  return state.range(0) == 0 ? Get().Bare : Get().Attributes;
}

void SignedDataLoop(benchmark::State& state, UINT8 operation, const Bytes* trusted,
                    UINT32 flags = SIGNED_DATA_DETACHED_DIGEST) {
  const Material& m = Get();
  const Bytes& certData = CertData(state);
  HostSignatureService service;
  const SignatureService* s = service.Protocol();
  for (auto _ : state) {
    const UINT8* data = m.Digest.data();
    UINT64 size = m.Digest.size();
    Check(s->SignedDataOperation(s, certData.data(), certData.size(),
                                 trusted ? trusted->data() : nullptr, trusted ? trusted->size() : 0,
                                 &data, &size, operation, flags),
          state);
    benchmark::DoNotOptimize(data);
  }
}

void BM_SignedData_DigestAlgorithm(benchmark::State& state) {
  SignedDataLoop(state, SIGNED_DATA_DIGEST_ALGORITHM, nullptr, SIGNED_DATA_NO_CONTENT);
}
BENCHMARK(BM_SignedData_DigestAlgorithm)->Arg(0)->Arg(1);

void BM_SignedData_SignerPublicKey(benchmark::State& state) {
  SignedDataLoop(state, SIGNED_DATA_SIGNER_PUBLIC_KEY, nullptr);
}
BENCHMARK(BM_SignedData_SignerPublicKey)->Arg(0)->Arg(1);

void BM_SignedData_SignerIdentity(benchmark::State& state) {
  SignedDataLoop(state, SIGNED_DATA_SIGNER_IDENTITY, nullptr);
}
BENCHMARK(BM_SignedData_SignerIdentity)->Arg(0)->Arg(1);

// Trusted: the signer itself for the bare form, the root for the chain.
void BM_SignedData_SignerCertificate(benchmark::State& state) {
  SignedDataLoop(state, SIGNED_DATA_SIGNER_CERTIFICATE,
                 state.range(0) == 0 ? &Get().Pk : &Get().Root);
}
BENCHMARK(BM_SignedData_SignerCertificate)->Arg(0)->Arg(1);

void BM_SignedData_VerifyChain(benchmark::State& state) {
  SignedDataLoop(state, SIGNED_DATA_VERIFY_CHAIN, state.range(0) == 0 ? &Get().Pk : &Get().Root);
}
BENCHMARK(BM_SignedData_VerifyChain)->Arg(0)->Arg(1);

// Decoding the same SignedData with libcrypto, nothing else.
void BM_Floor_DecodeSignedData(benchmark::State& state) {
  const Bytes& certData = CertData(state);
  for (auto _ : state) {
    const unsigned char* p = certData.data();
    if (state.range(0) == 0) {
      PKCS7_SIGNED* sd = d2i_PKCS7_SIGNED(nullptr, &p, static_cast<long>(certData.size()));
      benchmark::DoNotOptimize(sd);
      PKCS7_SIGNED_free(sd);
    } else {
      PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(certData.size()));
      benchmark::DoNotOptimize(p7);
      PKCS7_free(p7);
    }
  }
}
BENCHMARK(BM_Floor_DecodeSignedData)->Arg(0)->Arg(1);

// Decoding the trusted certificate the chain operations are handed.
void BM_Floor_DecodeCertificate(benchmark::State& state) {
  const Bytes& der = state.range(0) == 0 ? Get().Pk : Get().Root;
  for (auto _ : state) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    benchmark::DoNotOptimize(cert);
    X509_free(cert);
  }
}
BENCHMARK(BM_Floor_DecodeCertificate)->Arg(0)->Arg(1);

}  // namespace
}  // namespace nvar::host

BENCHMARK_MAIN();
