#include "tests/auth/signature_list_builder.h"

#include <cstring>

#include "nvar/auth_guids.h"

namespace nvar::test {
namespace {

void PutLe32(ListBytes& Out, uint32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

void PutGuid(ListBytes& Out, const EFI_GUID& G) {
  uint8_t raw[16];
  std::memcpy(raw, &G, 16);
  Out.insert(Out.end(), raw, raw + 16);
}

}  // namespace

ListBytes SignatureList(const ListPlan& Plan) {
  // Zero means derive it from the first entry: a 16-byte owner plus a 32-byte hash gives 48. Later
  // entries are not checked against it.
  uint32_t size = Plan.SignatureSize;
  if (size == 0 && !Plan.Entries.empty())
    size = 16 + static_cast<uint32_t>(Plan.Entries[0].second.size());
  ListBytes body;
  for (const auto& [owner, data] : Plan.Entries) {
    PutGuid(body, owner);
    body.insert(body.end(), data.begin(), data.end());
  }
  ListBytes out;
  PutGuid(out, Plan.Type);
  // 28 is the type GUID plus three 32-bit sizes, so two SHA-256 entries without a header give 28 +
  // 96 = 124.
  PutLe32(out, Plan.ListSize.value_or(static_cast<uint32_t>(28 + Plan.HeaderSize + body.size())));
  PutLe32(out, Plan.HeaderSize);
  PutLe32(out, size);
  out.insert(out.end(), Plan.HeaderSize, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

ListBytes Join(const std::vector<ListBytes>& Lists) {
  ListBytes out;
  for (const ListBytes& l : Lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

ListBytes Sha256List(const std::vector<ListBytes>& Hashes, const EFI_GUID& Owner) {
  // Stated outright so that a list without hashes still carries 48.
  ListPlan plan{.Type = EFI_CERT_SHA256_GUID, .SignatureSize = 48};
  for (const ListBytes& h : Hashes) plan.Entries.push_back({Owner, h});
  return SignatureList(plan);
}

ListBytes FakeHash(uint32_t N) {
  ListBytes h(32);
  // The + 1 keeps N = 0 from starting at zero, which the mixing below would never leave.
  uint64_t x = N * 0x9E3779B97F4A7C15ULL + 1;
  for (size_t i = 0; i < 32; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    h[i] = static_cast<uint8_t>(x >> 56);
  }
  h[0] = static_cast<uint8_t>(N);  // distinct for distinct N
  h[1] = static_cast<uint8_t>(N >> 8);
  h[2] = static_cast<uint8_t>(N >> 16);
  return h;
}

}  // namespace nvar::test
