// ValidateSignatureLists and RemoveDuplicateSignatures on payloads laid out
// by the independent list builder.
#include "auth/signature_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "nvar/auth_guids.h"
#include "tests/fixture/case_name.h"
#include "tests/auth/certificate_files.h"
#include "tests/auth/der_builder.h"
#include "tests/auth/signature_list_builder.h"
#include "tests/auth/test_arena.h"

namespace nvar::test {
namespace {

// Matches none of the types in the "every accepted type" case, so a list carrying it is refused
// for its type while its sizes are in order.
constexpr EFI_GUID kUnknownType = {0xDEADBEEF, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

struct ListDriver {
  // Points the driver state at the pool's arena. The arena lives in the pool's heap block, so both
  // sit in one struct and the arena lasts as long as the state that uses it.
  ListDriver() { driver.Certificates = pool.arena; }
  TestArena pool;
  DriverState driver{};
};

ListBytes GoodCertificate() { return CertificateModel{}.Build(); }

// Puts all certificates into one list under one owner. SignatureSize is derived from the first
// entry, so certificates passed together must have equal length or the later entries no longer
// line up.
ListBytes X509List(std::vector<ListBytes> Certificates) {
  ListPlan plan{.Type = EFI_CERT_X509_GUID};
  for (ListBytes& c : Certificates) plan.Entries.push_back({kOwnerA, c});
  return SignatureList(plan);
}

// One row of the validation table. Payload is a function, so the bytes are built when the test
// runs and not while the table is initialised.
struct ValidateCase {
  const char* Name;
  std::function<ListBytes()> Payload;
  EFI_STATUS Expected;
  UINTN Count;  // when EFI_SUCCESS
};
// GoogleTest finds this overload by argument type and prints the case label instead of the raw
// bytes of the struct.
void PrintTo(const ValidateCase& C, std::ostream* Out) { PrintCaseLabel(C, Out); }

// The two errors mean different things here. EFI_SECURITY_VIOLATION is for a payload of impossible
// size or one whose first list does not fit; EFI_INVALID_PARAMETER is for a list that fits but
// breaks a rule.
const ValidateCase kValidate[] = {
    {"44-byte list",
     [] {
       // The header takes 28 bytes and the owner 16, so no data gives 44 bytes in all. The next
       // case adds one data byte and is accepted, which pins the minimum list size at 45.
       return SignatureList({.Type = EFI_CERT_SHA256_GUID, .Entries = {{kOwnerA, {}}}});
     },
     EFI_INVALID_PARAMETER, 0},
    {"45-byte list",
     [] {
       return SignatureList({.Type = EFI_CERT_SHA256_GUID, .Entries = {{kOwnerA, {1}}}});
     },
     EFI_SUCCESS, 1},
    {"two SHA-256 entries in 124 bytes",
     [] {
       // 28 header bytes plus two entries of 16 + 32 bytes make 124. The count is 1 because lists
       // are counted, not entries.
       return Sha256List({FakeHash(1), FakeHash(2)}, kOwnerA);
     },
     EFI_SUCCESS, 1},
    {"SHA-256 list of 100 bytes",
     [] {
       ListBytes l = Sha256List({FakeHash(1), FakeHash(2)}, kOwnerA);
       l.resize(100);
       // Byte 16 is the low byte of the little-endian SignatureListSize (124 before). The list
       // then fits its payload exactly, but 100 - 28 = 72 bytes is not a multiple of the 48-byte
       // entry.
       l[16] = 100;
       return l;
     },
     EFI_INVALID_PARAMETER, 0},
    {"unknown signature type",
     [] {
       return SignatureList({.Type = kUnknownType, .Entries = {{kOwnerA, FakeHash(1)}}});
     },
     EFI_INVALID_PARAMETER, 0},
    {"non-zero signature header",
     [] {
       return SignatureList(
           {.Type = EFI_CERT_SHA256_GUID, .Entries = {{kOwnerA, FakeHash(1)}}, .HeaderSize = 4});
     },
     EFI_INVALID_PARAMETER, 0},
    {"SignatureSize 0",
     [] {
       ListBytes l = Sha256List({FakeHash(1)}, kOwnerA);
       // Byte 24 is the low byte of SignatureSize; the others are already 0 for a size of 48. The
       // value must be refused before it is used as a divisor.
       l[24] = 0;
       return l;
     },
     EFI_INVALID_PARAMETER, 0},
    {"every accepted type",
     [] {
       std::vector<ListBytes> lists;
       for (const EFI_GUID* t :
            {&EFI_CERT_X509_SHA256_GUID, &EFI_CERT_X509_SHA384_GUID, &EFI_CERT_X509_SHA512_GUID,
             &EFI_CERT_SHA256_GUID, &EFI_CERT_RSA2048_GUID, &EFI_CERT_RSA2048_SHA256_GUID,
             &EFI_CERT_RSA2048_SHA1_GUID, &EFI_CERT_EXTERNAL_MANAGEMENT_GUID}) {
         // Each type gets the same 32 data bytes, whatever its own digest or key length, so
         // acceptance does not depend on the data size matching the type. Eight such lists and one
         // X.509 list make the count of 9.
         lists.push_back(SignatureList({.Type = *t, .Entries = {{kOwnerA, FakeHash(3)}}}));
       }
       lists.push_back(X509List({GoodCertificate()}));
       return Join(lists);
     },
     EFI_SUCCESS, 9},
    {"X.509 list whose second certificate is garbage",
     [] {
       ListBytes cert = GoodCertificate();
       // The garbage has the length of the real certificate, so the entries stay aligned and only
       // the content differs. Together with the next case this shows that the first certificate
       // decides whether the list is accepted.
       return X509List({cert, ListBytes(cert.size(), 0xEE)});
     },
     EFI_SUCCESS, 1},
    {"X.509 list whose first certificate is garbage",
     [] {
       ListBytes cert = GoodCertificate();
       return X509List({ListBytes(cert.size(), 0xEE), cert});
     },
     EFI_INVALID_PARAMETER, 0},
    {"X.509 list with entries shorter than their owner",
     [] {
       // The single entry is 16 + 1 = 17 bytes, a whole number of 1-byte entries, so the division
       // check passes. What is left to refuse is an entry size below the 16-byte owner.
       return SignatureList({.Type = EFI_CERT_X509_GUID,
                             .SignatureSize = 1,
                             .Entries = {{kOwnerA, ListBytes(1, 0x30)}}});
     },
     EFI_INVALID_PARAMETER, 0},
    {"entries of one data byte",
     [] {
       return SignatureList(
           {.Type = EFI_CERT_SHA256_GUID, .SignatureSize = 17, .Entries = {{kOwnerA, {1}}}});
     },
     EFI_SUCCESS, 1},
    {"entries of an owner and no data",
     [] {
       // Two bare owners give 28 + 2 * 16 = 60 bytes. An entry without data is therefore
       // acceptable; the 44-byte list above fails on its total size.
       return SignatureList({.Type = EFI_CERT_RSA2048_GUID,
                             .SignatureSize = 16,
                             .Entries = {{kOwnerA, {}}, {kOwnerB, {}}},
                             .ListSize = 60});
     },
     EFI_SUCCESS, 1},
    {"entries shorter than their owner",
     [] {
       // The entry area is 16 + 29 = 45 bytes, exactly three entries of 15, and 28 + 45 = 73. With
       // the sizes consistent, the refusal must come from entries smaller than an owner.
       return SignatureList({.Type = EFI_CERT_RSA2048_GUID,
                             .SignatureSize = 15,
                             .Entries = {{kOwnerA, ListBytes(29, 7)}},
                             .ListSize = 73});
     },
     EFI_INVALID_PARAMETER, 0},
    {"a tail that is not a whole list",
     [] {
       ListBytes p = Join({Sha256List({FakeHash(1)}, kOwnerA), Sha256List({FakeHash(2)}, kOwnerB)});
       // 20 bytes cannot hold a 28-byte header, so the walk stops there and the two lists before
       // it still count.
       p.insert(p.end(), 20, 0xAB);
       return p;
     },
     EFI_SUCCESS, 2},
    {"a tail holding a header whose size is too large",
     [] {
       ListBytes second = Sha256List({FakeHash(2)}, kOwnerB);
       // Raises the second list's size from 76 to 255 while only 76 bytes remain. After a good
       // first list this ends the walk without an error; in the first list it would be a failure,
       // as the next case shows.
       second[16] = 0xFF;
       return Join({Sha256List({FakeHash(1)}, kOwnerA), second});
     },
     EFI_SUCCESS, 1},
    {"first list that does not fit",
     [] {
       ListBytes l = Sha256List({FakeHash(1)}, kOwnerA);
       l.pop_back();
       return l;
     },
     EFI_SECURITY_VIOLATION, 0},
    {"payload shorter than a header", [] { return ListBytes(27, 0); }, EFI_SECURITY_VIOLATION, 0},
    {"payload over 0x30000 bytes", [] { return ListBytes(0x30001, 0); }, EFI_SECURITY_VIOLATION, 0},
    {"a bad second list",
     [] {
       // Unlike a tail that does not fit, a complete second list with a bad type makes the whole
       // payload fail, even though the first list is good.
       return Join({Sha256List({FakeHash(1)}, kOwnerA),
                    SignatureList({.Type = kUnknownType, .Entries = {{kOwnerA, FakeHash(1)}}})});
     },
     EFI_INVALID_PARAMETER, 0},
};

class ValidateLists : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateLists, StatusAndCount) {
  ListDriver d;
  const ListBytes payload = GetParam().Payload();
  // An exact-size copy: a read past the payload is an overflow.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[payload.size()]);
  std::copy(payload.begin(), payload.end(), copy.get());
  // No row expects 77, so a successful call that forgets to store the count is noticed.
  UINTN count = 77;
  EXPECT_EQ(ValidateSignatureLists(d.driver, copy.get(), payload.size(), &count),
            GetParam().Expected);
  if (GetParam().Expected == EFI_SUCCESS) {
    EXPECT_EQ(count, GetParam().Count);
  }
  // The arena is left reset: nothing survives a call.
  EXPECT_EQ(d.pool.arena->HighWater, d.pool.arena->Start);
}

INSTANTIATE_TEST_SUITE_P(Table, ValidateLists, testing::ValuesIn(kValidate),
                         CaseName<ValidateCase>);

TEST(ValidateListsArguments, NullAndEmpty) {
  ListDriver d;
  const ListBytes payload = Sha256List({FakeHash(1)}, kOwnerA);
  // A null payload is refused even with a plausible size, and so is a size of 0 with a valid
  // pointer. The last call shows that the count pointer is optional.
  EXPECT_EQ(ValidateSignatureLists(d.driver, nullptr, payload.size(), nullptr),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(ValidateSignatureLists(d.driver, payload.data(), 0, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(ValidateSignatureLists(d.driver, payload.data(), payload.size(), nullptr), EFI_SUCCESS);
}

TEST(ValidateListsArguments, WithoutAnArenaEveryCertificateIsRefused) {
  ListDriver d;
  // Parsing a certificate needs the arena, so without one even a good X.509 list is refused. Hash
  // lists do not need it and still pass.
  d.driver.Certificates = nullptr;
  const ListBytes x509 = X509List({GoodCertificate()});
  EXPECT_EQ(ValidateSignatureLists(d.driver, x509.data(), x509.size(), nullptr),
            EFI_INVALID_PARAMETER);
  const ListBytes hashes = Sha256List({FakeHash(1)}, kOwnerA);
  EXPECT_EQ(ValidateSignatureLists(d.driver, hashes.data(), hashes.size(), nullptr), EFI_SUCCESS);
}

// A key database of openssl certificates, one list per certificate, as
// sign-efi-sig-list tools write it; the arena is reused for each.
TEST(ValidateListsArguments, OpensslCertificateLists) {
  if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
  std::vector<ListBytes> lists;
  for (const char* key : {"rsa:2048", "rsa:3072", "ec -pkeyopt ec_paramgen_curve:P-256"}) {
    const auto der =
        MakeOpensslCertificate(key, "/CN=Key Owner/O=nvar tests", {"basicConstraints = CA:TRUE"});
    ASSERT_TRUE(der.has_value());
    lists.push_back(X509List({*der}));
  }
  ListDriver d;
  const ListBytes payload = Join(lists);
  UINTN count = 0;
  EXPECT_EQ(ValidateSignatureLists(d.driver, payload.data(), payload.size(), &count), EFI_SUCCESS);
  EXPECT_EQ(count, 3u);
}

// RemoveDuplicateSignatures ------------------------------------------------

// Results are compared whole without printing them: they hold digests.
struct Dedup {
  EFI_STATUS Status;
  ListBytes Result;
};

// Runs the call on a private copy, because it edits the new data in place and returns the
// remaining length through size. An empty database is passed as a null pointer, and the result is
// cut to the returned size.
Dedup RemoveDuplicates(const ListBytes& New, const ListBytes& Existing) {
  ListBytes data = New;
  UINTN size = data.size();
  const EFI_STATUS status = RemoveDuplicateSignatures(
      data.data(), &size, Existing.empty() ? nullptr : Existing.data(), Existing.size());
  data.resize(size);
  return {status, data};
}

TEST(RemoveDuplicates, NothingToCompareAgainst) {
  const ListBytes fresh = Sha256List({FakeHash(1)}, kOwnerA);
  EXPECT_EQ(RemoveDuplicates(fresh, {}).Status, EFI_SUCCESS);
  EXPECT_TRUE(RemoveDuplicates(fresh, {}).Result == fresh);
  ListBytes same = fresh;
  UINTN size = same.size();
  // The same buffer is passed as new data and as database. Every entry would match itself, yet the
  // call must leave the data whole.
  EXPECT_EQ(RemoveDuplicateSignatures(same.data(), &size, same.data(), same.size()), EFI_SUCCESS);
  EXPECT_EQ(size, fresh.size());
}

TEST(RemoveDuplicates, OneHashThatTheDatabaseHoldsRemovesTheList) {
  const ListBytes db = Sha256List({FakeHash(1), FakeHash(2)}, kOwnerA);
  // The only hash is known, so its list goes, header included. Nothing remains of the payload,
  // which is reported as EFI_ALREADY_STARTED with size 0.
  const Dedup only = RemoveDuplicates(Sha256List({FakeHash(2)}, kOwnerA), db);
  EXPECT_EQ(only.Status, EFI_ALREADY_STARTED);
  EXPECT_TRUE(only.Result.empty());
  // Different owner, same data: still a duplicate; a following list stays.
  const ListBytes keep = Sha256List({FakeHash(9)}, kOwnerA);
  const Dedup second = RemoveDuplicates(Join({Sha256List({FakeHash(2)}, kOwnerB), keep}), db);
  EXPECT_EQ(second.Status, EFI_SUCCESS);
  EXPECT_TRUE(second.Result == keep);
}

TEST(RemoveDuplicates, KnownAndNewHashLeaveTheNewOne) {
  const ListBytes db = Sha256List({FakeHash(1)}, kOwnerA);
  const Dedup r = RemoveDuplicates(Sha256List({FakeHash(1), FakeHash(5)}, kOwnerB), db);
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_TRUE(r.Result == Sha256List({FakeHash(5)}, kOwnerB));  // SignatureListSize 76
}

TEST(RemoveDuplicates, SameHashTwiceLeavesAnEmptyHeader) {
  const ListBytes db = Sha256List({FakeHash(1)}, kOwnerA);
  // Both entries match and are taken out, but here the 28-byte header stays with its list size
  // lowered from 124 to 28. As bytes remain, the status is EFI_SUCCESS, unlike the single-entry
  // list that vanishes completely.
  const Dedup r = RemoveDuplicates(Sha256List({FakeHash(1), FakeHash(1)}, kOwnerB), db);
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  ListBytes header = Sha256List({FakeHash(1)}, kOwnerB);
  header.resize(28);
  header[16] = 28;
  EXPECT_TRUE(r.Result == header);
}

TEST(RemoveDuplicates, OnlySameTypeAndSizeCompare) {
  const ListBytes db = Sha256List({FakeHash(1)}, kOwnerA);
  // Both new lists carry the known hash, but one differs in type and the other has 49-byte entries
  // instead of 48. A match needs type and entry size to agree first, so neither list changes.
  const ListBytes otherType =
      SignatureList({.Type = EFI_CERT_X509_SHA256_GUID, .Entries = {{kOwnerA, FakeHash(1)}}});
  ListBytes longer = FakeHash(1);
  longer.push_back(0);
  const ListBytes otherSize =
      SignatureList({.Type = EFI_CERT_SHA256_GUID, .Entries = {{kOwnerA, longer}}});
  const ListBytes fresh = Join({otherType, otherSize});
  EXPECT_TRUE(RemoveDuplicates(fresh, db).Result == fresh);
}

TEST(RemoveDuplicates, MalformedExistingListsEndTheWalk) {
  ListBytes zeroSize = Sha256List({FakeHash(1)}, kOwnerA);
  // A list size of 0 would never advance the walk, so it has to end there.
  zeroSize[16] = zeroSize[17] = 0;
  ListBytes hugeHeader = Sha256List({FakeHash(1)}, kOwnerA);
  // Bytes 20 and 23 make the little-endian header size 0x7F0000FF, which puts the first entry far
  // beyond the list. The database holds the new hash, yet nothing may be matched through such a
  // header.
  hugeHeader[20] = 0xFF;
  hugeHeader[23] = 0x7F;
  ListBytes tinyEntries = Sha256List({FakeHash(1)}, kOwnerA);
  tinyEntries[24] = 3;
  const ListBytes fresh = Sha256List({FakeHash(1)}, kOwnerA);
  EXPECT_TRUE(RemoveDuplicates(fresh, zeroSize).Result == fresh);
  EXPECT_TRUE(RemoveDuplicates(fresh, hugeHeader).Result == fresh);
  // A zero-size new list ends the walk over the new data, too.
  EXPECT_TRUE(RemoveDuplicates(zeroSize, fresh).Result == zeroSize);
  // Entries of 3 bytes (16 of them) have no SignatureData: each matches
  // any entry of its kind, and only the list header stays.
  const Dedup tiny = RemoveDuplicates(tinyEntries, tinyEntries);
  EXPECT_EQ(tiny.Status, EFI_SUCCESS);
  ASSERT_EQ(tiny.Result.size(), 28u);
  EXPECT_EQ(tiny.Result[16], 28);
}

// A revocation update as vendors ship them: hundreds of SHA-256 hashes in
// a few lists, many of them already in "dbx", in shuffled order. Only the
// new hashes stay, in their order; the other list kinds are untouched.
TEST(RemoveDuplicates, RealisticRevocationUpdate) {
  std::vector<ListBytes> known;
  for (uint32_t i = 0; i < 600; ++i) known.push_back(FakeHash(i));
  const ListBytes cert = GoodCertificate();
  const ListBytes dbx =
      Join({Sha256List({known.begin(), known.begin() + 250}, kOwnerA), X509List({cert}),
            Sha256List({known.begin() + 250, known.end()}, kOwnerB)});
  std::vector<uint32_t> update;
  for (uint32_t i = 100; i < 900; ++i) update.push_back(i);  // 500 known, 300 new
  // The fixed seed repeats the same order on every run with one standard library.
  std::shuffle(update.begin(), update.end(), std::mt19937(42));
  std::vector<ListBytes> lists;
  std::vector<ListBytes> expected;
  // 800 hashes in blocks of 200 give four lists with no remainder; the inner loop relies on that
  // to stay inside the vector.
  for (size_t start = 0; start < update.size(); start += 200) {
    std::vector<ListBytes> hashes, fresh;
    for (size_t i = start; i < start + 200; ++i) {
      hashes.push_back(FakeHash(update[i]));
      // Numbers from 600 up are not in the database. They are collected in shuffled order, so the
      // comparison also checks that the survivors keep their order and stay in their own list.
      if (update[i] >= 600) fresh.push_back(FakeHash(update[i]));
    }
    lists.push_back(Sha256List(hashes, kOwnerB));
    expected.push_back(Sha256List(fresh, kOwnerB));
  }
  lists.push_back(X509List({cert}));  // the same certificate, in its own list: removed
  const Dedup r = RemoveDuplicates(Join(lists), dbx);
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_TRUE(r.Result == Join(expected));
  ListDriver d;
  // The shortened lists must still be well formed, so the result goes back through the validator,
  // which would refuse a list size left out of step with its entries.
  EXPECT_EQ(ValidateSignatureLists(d.driver, r.Result.data(), r.Result.size(), nullptr),
            EFI_SUCCESS);
}

}  // namespace
}  // namespace nvar::test
