// The certificate parser and the signature-list operations, each beside a
// floor measured in the same run: one pass over the same bytes and a
// memcpy of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "auth/parsed_certificate.h"
#include "auth/signature_lists.h"
#include "nvar/auth_guids.h"
#include "tests/auth/der_builder.h"
#include "tests/auth/signature_list_builder.h"
#include "tests/auth/test_arena.h"

namespace nvar::test {
namespace {

// An RSA-4096 CA certificate made by openssl (1522 bytes), as a typical
// key database entry.
std::vector<uint8_t> TypicalCertificate() {
  // Binary mode and the stream-buffer iterator keep every byte, including those that look like
  // whitespace or line ends.
  std::ifstream in(std::string(NVAR_SOURCE_DIR) + "/fuzz/auth/seeds/rsa4096.der", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads each byte once; the callers pass the sum to DoNotOptimize so that the loop is not removed
// as unused.
uint64_t OnePass(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

void FloorOnePass(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(OnePass(bytes.data(), bytes.size()));
  }
  // Set after the loop, when iterations() holds the final count, so the throughput covers the
  // whole run.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void FloorMemcpy(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  // Allocated once outside the timed loop, leaving only the copy to be measured.
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    // Makes the compiler treat the copied bytes as observed; otherwise it could drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// ParseCertificate ----------------------------------------------------------

void BM_ParseCertificate(benchmark::State& state) {
  const std::vector<uint8_t> der = TypicalCertificate();
  TestArena pool;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseCertificate(pool.arena, der.data(), der.size()));
    // Starts every iteration with an emptied arena, so results do not pile up across iterations.
    // The reset is part of the measured time.
    CertificateArenaReset(pool.arena);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
  state.counters["bytes"] = static_cast<double>(der.size());
}
BENCHMARK(BM_ParseCertificate);
void BM_ParseCertificate_FloorOnePass(benchmark::State& state) {
  FloorOnePass(state, TypicalCertificate());
}
BENCHMARK(BM_ParseCertificate_FloorOnePass);
void BM_ParseCertificate_FloorMemcpy(benchmark::State& state) {
  FloorMemcpy(state, TypicalCertificate());
}
BENCHMARK(BM_ParseCertificate_FloorMemcpy);

// Linear in the input: a subject of N unrecognised attributes (about 16
// bytes each) and N / 8 recognised ones, up to the 20 the rules allow.
std::vector<uint8_t> CertificateOfSize(size_t Attributes) {
  Der subject;
  for (size_t i = 0; i < Attributes; ++i) {
    // Attributes is the total: every eighth one is a common name until 20 exist. For 16 these are
    // i = 0 and 8; for 4096 they are 0, 8, up to 152, and the other 4076 are unrecognised.
    const Der a = (i % 8 == 0 && i / 8 < 20)
                      ? CommonName("cn" + std::to_string(i))
                      : Attribute({2, 5, 4, 42}, Utf8("v" + std::to_string(i)));
    subject.insert(subject.end(), a.begin(), a.end());
  }
  CertificateModel model;
  // 0x30 is the DER tag of a SEQUENCE, which wraps the collected attributes into one name.
  model.Subject = Tlv(0x30, subject);
  return model.Build();
}

void BM_ParseCertificateBySize(benchmark::State& state) {
  const std::vector<uint8_t> der = CertificateOfSize(static_cast<size_t>(state.range(0)));
  TestArena pool;
  for (auto _ : state) {
    // A refused certificate could return early and look fast, so a refusal is reported as an error
    // instead of a time.
    if (ParseCertificate(pool.arena, der.data(), der.size()) == nullptr)
      state.SkipWithError("refused");
    CertificateArenaReset(pool.arena);
  }
  // The fit uses the encoded length in bytes, not the attribute count, because the certificate
  // also has parts that do not grow with it.
  state.SetComplexityN(static_cast<int64_t>(der.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}
// Runs 16, 64, 256, 1024 and 4096 attributes and fits the times to a linear curve.
BENCHMARK(BM_ParseCertificateBySize)
    ->RangeMultiplier(4)
    ->Range(16, 4096)
    ->Complexity(benchmark::oN);

// ValidateSignatureLists: 100 X.509 lists of one certificate each --------

std::vector<uint8_t> HundredCertificateLists() {
  const std::vector<uint8_t> der = TypicalCertificate();
  std::vector<ListBytes> lists;
  for (int i = 0; i < 100; ++i) {
    // One certificate per list, because validation parses only the first entry of each X.509 list.
    // With 1522-byte certificates a list takes 28 + 16 + 1522 = 1566 bytes, and a hundred take
    // 156,600, below the payload limit of 0x30000 (196,608).
    lists.push_back(SignatureList({.Type = EFI_CERT_X509_GUID, .Entries = {{kOwnerA, der}}}));
  }
  return Join(lists);
}

void BM_ValidateSignatureLists100(benchmark::State& state) {
  const std::vector<uint8_t> payload = HundredCertificateLists();
  TestArena pool;
  DriverState driver{};
  // The pool has to outlive the driver's use of its arena. No reset is needed in the loop, since
  // validation resets the arena around each parse.
  driver.Certificates = pool.arena;
  UINTN count = 0;
  for (auto _ : state) {
    if (ValidateSignatureLists(driver, payload.data(), payload.size(), &count) != EFI_SUCCESS) {
      state.SkipWithError("refused");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
  state.counters["bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_ValidateSignatureLists100);
void BM_ValidateSignatureLists100_FloorOnePass(benchmark::State& state) {
  FloorOnePass(state, HundredCertificateLists());
}
BENCHMARK(BM_ValidateSignatureLists100_FloorOnePass);
void BM_ValidateSignatureLists100_FloorMemcpy(benchmark::State& state) {
  FloorMemcpy(state, HundredCertificateLists());
}
BENCHMARK(BM_ValidateSignatureLists100_FloorMemcpy);

// RemoveDuplicateSignatures: a 2,000-hash append against a 2,000-hash
// list; range(0) of the appended hashes are known already (shuffled).

struct DedupInput {
  // Two complete SHA-256 lists: the one already stored and the one to be appended.
  std::vector<uint8_t> Existing;
  std::vector<uint8_t> Append;
};

DedupInput TwoThousandHashes(size_t Known) {
  std::vector<ListBytes> existing, append;
  for (uint32_t i = 0; i < 2000; ++i) existing.push_back(FakeHash(i));
  std::vector<uint32_t> ids;
  // Existing ids run from 0 to 1999, so adding 10000 rules out a clash. With Known = 1000, ids 0
  // to 999 are duplicates and 11000 to 11999 are new.
  for (uint32_t i = 0; i < 2000; ++i) ids.push_back(i < Known ? i : 10000 + i);
  // The fixed seed gives the same order in every run, which keeps timings comparable.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  for (uint32_t id : ids) append.push_back(FakeHash(id));
  // The owners differ on purpose: duplicates are recognised by their hash alone, whatever the
  // owner GUID.
  return {Sha256List(existing, kOwnerA), Sha256List(append, kOwnerB)};
}

void BM_RemoveDuplicates2000(benchmark::State& state) {
  const DedupInput input = TwoThousandHashes(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> work(input.Append.size());
  for (auto _ : state) {
    // The operation edits its input in place, so each iteration needs a fresh copy. That copy is
    // timed too, and the memcpy floor below shows its share.
    std::memcpy(work.data(), input.Append.data(), input.Append.size());
    // Reset for each iteration because the call lowers it as entries are removed.
    UINTN size = work.size();
    benchmark::DoNotOptimize(RemoveDuplicateSignatures(work.data(), &size, input.Existing.data(),
                                                       input.Existing.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.Append.size()));
}
// None, half and all of the appended hashes are duplicates; in the last case nothing is left of
// the append.
BENCHMARK(BM_RemoveDuplicates2000)->Arg(0)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_RemoveDuplicates2000_FloorMemcpy(benchmark::State& state) {
  // The append has the same size for every Known value, 28 + 2000 * 48 = 96,028 bytes, so one
  // floor serves all three cases.
  FloorMemcpy(state, TwoThousandHashes(0).Append);
}
BENCHMARK(BM_RemoveDuplicates2000_FloorMemcpy);
// The comparisons the operation must make when nothing matches: every
// appended hash against every existing one (4,000,000 memcmp of 32 bytes).
void BM_RemoveDuplicates2000_FloorAllPairs(benchmark::State& state) {
  const DedupInput input = TwoThousandHashes(0);
  for (auto _ : state) {
    size_t equal = 0;
    for (size_t e = 0; e < 2000; ++e) {
      // Skips the 28-byte list header, e entries of 48 bytes and the 16-byte owner: the hash of
      // entry 1 starts at byte 92.
      const uint8_t* a = input.Existing.data() + 28 + e * 48 + 16;
      for (size_t n = 0; n < 2000; ++n) {
        equal += std::memcmp(a, input.Append.data() + 28 + n * 48 + 16, 32) == 0;
      }
    }
    // Keeps the count alive so that the comparisons are not optimised away; it stays 0 because no
    // ids are shared.
    benchmark::DoNotOptimize(equal);
  }
  state.SetLabel("4M x memcmp(32)");
}
BENCHMARK(BM_RemoveDuplicates2000_FloorAllPairs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nvar::test

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
