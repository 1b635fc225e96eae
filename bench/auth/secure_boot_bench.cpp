// Authenticated writes, end to end and in the check alone.
//
// - A verified db update in User mode (PK, KEK and db enrolled; the update
//   signed by the KEK with sign-efi-sig-list), one SetVariable request
//   through the communication buffer to a driver on a 256 KiB flash store.
//   Floors from the same run: the same request without the time-based
//   attribute and descriptor (the plain write of the same payload), and the
//   signature service's chain check of the same signature alone.
// - A dbx append of 2,000 SHA-256 hashes against a dbx of 1,000 (half of
//   them already known), through CheckAuthenticatedWrite: verification,
//   validation of the lists and de-duplication. A variable's data is at most
//   65,535 bytes in this store format, so 2,000 hashes (96 KB) cannot be
//   stored whole; the largest append a store takes, 1,300 hashes, is timed
//   end to end. Floor: the service's chain check of the same signature.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <map>

#include "auth/check_authenticated_write.h"
#include "host/platform/variable_client.h"
#include "nvar/auth_guids.h"
#include "nvar/signature_service.h"
#include "store/nvar_record.h"
#include "store/variable_lookup.h"
#include "support/driver_instance.h"
#include "tests/auth/secure_boot_env.h"

namespace nvar::bench {
namespace {

using test::ByteVector;
using test::Keys;
using test::SecureBootEnv;

constexpr int kSignedUpdates = 400;
const EFI_GUID& kSecurity = EFI_IMAGE_SECURITY_DATABASE_GUID;

// One SHA-256 list of Count distinct hashes, numbered from First.
ByteVector HashList(int First, int Count) {
  ByteVector out(28, 0);
  std::memcpy(out.data(), &EFI_CERT_SHA256_GUID, 16);
  const uint32_t listSize = 28 + 48 * Count, entry = 48;
  std::memcpy(out.data() + 16, &listSize, 4);
  std::memcpy(out.data() + 24, &entry, 4);
  for (int i = 0; i < Count; ++i) {
    ByteVector e(48, 0x5A);
    std::memset(e.data(), 0x11, 16);  // owner
    const int32_t number = First + i;
    std::memcpy(e.data() + 16, &number, 4);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// Signed db updates with increasing timestamps, made once.
const std::vector<ByteVector>& SignedDbUpdates() {
  static const std::vector<ByteVector> updates = [] {
    std::vector<ByteVector> out;
    ByteVector both = Keys().DbEsl;
    both.insert(both.end(), Keys().OtherEsl.begin(), Keys().OtherEsl.end());
    const std::string path = Keys().Kit.Save("bench-db.esl", both);
    for (int i = 0; i < kSignedUpdates; ++i) {
      out.push_back(Keys().Kit.SignList("db", "KEK", path, test::Stamp(100 + i)));
    }
    return out;
  }();
  return updates;
}

struct UserModeDriver {
  UserModeDriver() { Start(); }
  void Start() {
    sb.reset();  // one platform at a time
    host::HostPlatformOptions options;
    options.SmramSize = 8u << 20;
    sb = std::make_unique<SecureBootEnv>(test::Provision{.AreaSize = 0x40000}, options);
    sb->EnrolAll();
  }
  EFI_STATUS Send(std::vector<UINT8>& Request) {
    const UINT64 command = host::VariableClient::ReadU64(Request, 0);
    sb->env->platform.Communicate(SMM_VARIABLE_GUID, Request.data(), Request.size());
    const EFI_STATUS status = host::VariableClient::ReadU64(Request, 0);
    std::memcpy(Request.data(), &command, 8);
    return status;
  }
  std::unique_ptr<SecureBootEnv> sb;
};

void BM_VerifiedDbUpdate(benchmark::State& State) {
  const auto& updates = SignedDbUpdates();
  UserModeDriver driver;
  std::vector<std::vector<UINT8>> requests;
  for (const ByteVector& u : updates) {
    requests.push_back(host::VariableClient::BuildSet(u"db", kSecurity, test::kKeyAttrs, u));
  }
  size_t next = 0;
  for (auto _ : State) {
    if (next == requests.size()) {
      State.PauseTiming();
      driver.Start();
      next = 0;
      State.ResumeTiming();
    }
    if (driver.Send(requests[next++]) != EFI_SUCCESS) State.SkipWithError("refused");
  }
}
BENCHMARK(BM_VerifiedDbUpdate)->Unit(benchmark::kMicrosecond);

// Floor: the same payload as a plain variable, alternating two values so
// every request writes.
void BM_PlainUpdateSameSize(benchmark::State& State) {
  UserModeDriver driver;
  const ByteVector& update = SignedDbUpdates()[0];
  ByteVector a = update, b = update;
  b.back() ^= 1;
  std::vector<UINT8> ra = host::VariableClient::BuildSet(u"Plain", fixture::kGuidA, 0x7, a);
  std::vector<UINT8> rb = host::VariableClient::BuildSet(u"Plain", fixture::kGuidA, 0x7, b);
  bool flip = false;
  for (auto _ : State) {
    flip = !flip;
    if (driver.Send(flip ? ra : rb) != EFI_SUCCESS) State.SkipWithError("refused");
  }
}
BENCHMARK(BM_PlainUpdateSameSize)->Unit(benchmark::kMicrosecond);

// Floor: the chain check of the same signature, by the service alone.
void ServiceChainCheck(benchmark::State& State, const ByteVector& Update) {
  UserModeDriver driver;
  const SignatureService* service = driver.sb->env->Driver().SecureBoot.Service;
  UINT32 length;
  std::memcpy(&length, Update.data() + 16, 4);
  const UINT8* cert = Update.data() + 40;
  const UINT64 certSize = length - 24;
  const ByteVector kek = test::Keys().Kit.Der("KEK");
  const UINT8 digest[32] = {};
  for (auto _ : State) {
    const UINT8* data = digest;
    UINT64 size = sizeof(digest);
    // The digest does not match: the service still decodes the SignedData,
    // checks the chain and the signature's digest; a real write does both.
    benchmark::DoNotOptimize(service->SignedDataOperation(service, cert, certSize, kek.data(),
                                                          kek.size(), &data, &size,
                                                          SIGNED_DATA_VERIFY_CHAIN, 2));
  }
}
void BM_ServiceChainCheckOfADbUpdate(benchmark::State& State) {
  ServiceChainCheck(State, SignedDbUpdates()[0]);
}
BENCHMARK(BM_ServiceChainCheckOfADbUpdate)->Unit(benchmark::kMicrosecond);

const ByteVector& SignedDbxAppend(int Count) {
  static std::map<int, ByteVector> made;
  auto it = made.find(Count);
  if (it != made.end()) return it->second;
  const std::string path = Keys().Kit.Save("bench-dbx-" + std::to_string(Count) + ".esl",
                                           HashList(500, Count));
  return made[Count] = Keys().Kit.SignList("dbx", "KEK", path, test::Stamp(2000), true);
}

void BM_DbxAppend2000HashesCheck(benchmark::State& State) {
  UserModeDriver driver;
  DriverState& d = driver.sb->env->Driver();
  const ByteVector existing = HashList(0, 1000);
  const ByteVector& append = SignedDbxAppend(2000);
  ByteVector copy;
  for (auto _ : State) {
    State.PauseTiming();
    copy = append;
    AuthInfo auth{};
    auth.Flags = 0x20;
    State.ResumeTiming();
    UINT32 attributes = test::kKeyAttrs | 0x40;
    const void* data = copy.data();
    UINTN size = copy.size();
    const EFI_STATUS status = CheckAuthenticatedWrite(d, u"dbx", &kSecurity, &attributes, &data,
                                                      &size, existing.data(), existing.size(), &auth);
    if (status != EFI_SUCCESS || size != 28 + 48 * 1500u) State.SkipWithError("unexpected result");
  }
}
BENCHMARK(BM_DbxAppend2000HashesCheck)->Unit(benchmark::kMicrosecond);

void BM_ServiceChainCheckOfTheDbxAppend(benchmark::State& State) {
  ServiceChainCheck(State, SignedDbxAppend(2000));
}
BENCHMARK(BM_ServiceChainCheckOfTheDbxAppend)->Unit(benchmark::kMicrosecond);

void BM_DbxAppend1300HashesEndToEnd(benchmark::State& State) {
  const ByteVector& append = SignedDbxAppend(1300);
  std::vector<UINT8> request =
      host::VariableClient::BuildSet(u"dbx", kSecurity, test::kKeyAttrs | 0x40, append);
  for (auto _ : State) {
    State.PauseTiming();
    UserModeDriver driver;  // an empty dbx each time
    State.ResumeTiming();
    if (driver.Send(request) != EFI_SUCCESS) State.SkipWithError("refused");
    State.PauseTiming();
    driver.sb.reset();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_DbxAppend1300HashesEndToEnd)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
}  // namespace nvar::bench

BENCHMARK_MAIN();
