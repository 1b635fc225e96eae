// Lookup across stores: visible and writable copies, embedded defaults
// stores, and the same answers with and without the name cache.
#include <gtest/gtest.h>

#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "tests/store/location_check.h"
#include "tests/store/store_test_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kDefaultsGuid;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::Var;

// Builds a complete small store image that serves as the data of a StdDefaults or MfgDefaults
// variable, so one store lies inside a record of another. Each listed variable gets one byte of
// data.
std::vector<uint8_t> DefaultsImage(std::initializer_list<std::pair<const char16_t*, uint8_t>> vars) {
  ImageBuilder d(512);
  for (auto& [name, value] : vars) d.Append(Var(name, kGuidA, {value}));
  return d.Bytes();
}

// NV store holding "StdDefaults" (and optionally "MfgDefaults") plus its own
// variables; the list is built in the order a layout asks for.
struct LayeredStores {
  StoreEnv env;
  uint32_t nv = 0;

  // "Both" has a different byte in each store, so the byte read back tells which copy was found:
  // 0xD1 in StdDefaults, 0xF1 in MfgDefaults, 0x01 in NV and 0x0F in the volatile store.
  LayeredStores(bool defaultsFirst, bool withMfg) {
    ImageBuilder b(4096);
    b.Append(Var(u"StdDefaults", kDefaultsGuid,
                 DefaultsImage({{u"Both", 0xD1}, {u"OnlyDefault", 0xD2}})));
    if (withMfg) {
      b.Append(Var(u"MfgDefaults", kDefaultsGuid, DefaultsImage({{u"Both", 0xF1}})));
    }
    b.Append(Var(u"Both", kGuidA, {0x01}));
    b.Append(Var(u"NvOnly", kGuidA, {0x02}));
    env.AddStore(b.Bytes(), defaultsFirst ? STORE_NON_VOLATILE | STORE_HIDE_SHADOWED
                                          : STORE_NON_VOLATILE);
    // Reorder: defaults stores go in front when asked, by moving descriptors.
    NvarStore host = env.list.Stores[0];
    // The NV descriptor was copied to host first, because the list is refilled from slot 0 and
    // that slot may go to a defaults store.
    env.list.Count = 0;
    std::vector<NvarStore> order;
    NvarStore mfg{}, stdStore{};
    // The two embedded stores are opened through the host copy. MfgDefaults is not looked for
    // unless the caller asked for it.
    const bool hasMfg = withMfg && OpenEmbeddedStore(u"MfgDefaults", &host, &mfg) != nullptr;
    const bool hasStd = OpenEmbeddedStore(u"StdDefaults", &host, &stdStore) != nullptr;
    if (hasMfg) order.push_back(mfg);
    if (defaultsFirst && hasStd) order.push_back(stdStore);
    // Taken just before host is pushed, so the size is the index host will get. With MfgDefaults
    // and defaultsFirst the order is Mfg, Std, NV, and nv is 2; with neither it is NV, Std, and nv
    // is 0.
    nv = static_cast<uint32_t>(order.size());
    order.push_back(host);
    if (!defaultsFirst && hasStd) order.push_back(stdStore);
    for (const NvarStore& s : order) env.list.Stores[env.list.Count++] = s;
    // The volatile store is added behind all the others, so the count before adding it is its
    // index.
    volatileIndex = env.list.Count;
    ImageBuilder v(1024);
    v.Append(Var(u"Both", kGuidA, {0x0F}));
    v.Append(Var(u"VolOnly", kGuidA, {0x03}));
    env.AddStore(v.Bytes(), 0);
    // Both indices are set only now, after the reordering has settled the final slots.
    env.SetNv(nv);
    env.SetVolatile(volatileIndex);
  }
  // The default initializer runs before the constructor body although the member is declared below
  // it, so the value assigned there stays.
  uint32_t volatileIndex = 0;
};

// Returns 0 for a failed read and for data that is not exactly one byte long. The fixtures
// therefore use nonzero values, and a 0 can't be mistaken for a stored byte.
uint8_t VisibleByte(StoreEnv& env, const char16_t* name) {
  EFI_STATUS status = EFI_SUCCESS;
  auto data = Read(env.driver, name, kGuidA, &status);
  return status == EFI_SUCCESS && data.size() == 1 ? data[0] : 0;
}

TEST(Lookup, DefaultsFirstGivesDefaultVisibleAndNvWritable) {
  LayeredStores s(/*defaultsFirst=*/true, /*withMfg=*/false);
  VariableLocation where{};
  ASSERT_TRUE(FindVariable(s.env.driver, u"Both", &kGuidA, &where, true));
  // The order here is StdDefaults, NV, volatile, so slot 0 is the defaults store and s.nv is 1.
  EXPECT_EQ(where.Store, &s.env.list.Stores[0]);
  EXPECT_EQ(where.WritableStore, &s.env.list.Stores[s.nv]);
  EXPECT_EQ(VisibleByte(s.env, u"Both"), 0xD1);
  UINTN size = 0;
  // Read gives the visible copy, 0xD1, so the NV byte has to be fetched from the writable record
  // itself.
  const UINT8* data = NvarDataOf(where.WritableNewest, where.NameSize, where.WritableStore, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 0x01);
}

TEST(Lookup, OnlyInDefaultsHasNoWritableCopy) {
  // The defaults store lies before NV in one run and behind it in the other; its copy must not
  // count as writable in either.
  for (bool defaultsFirst : {true, false}) {
    SCOPED_TRACE(defaultsFirst);
    LayeredStores s(defaultsFirst, false);
    VariableLocation where{};
    ASSERT_TRUE(FindVariable(s.env.driver, u"OnlyDefault", &kGuidA, &where, true));
    EXPECT_TRUE(where.Store->Flags & STORE_DEFAULTS);
    EXPECT_EQ(where.WritableFirst, nullptr);
    EXPECT_EQ(VisibleByte(s.env, u"OnlyDefault"), 0xD2);
  }
}

TEST(Lookup, NvBeforeVolatileAndMfgBeforeEverything) {
  // This gives the order MfgDefaults, NV, StdDefaults, volatile, so the visible copy comes from
  // slot 0 and the writable one from slot 1.
  LayeredStores s(false, true);
  VariableLocation where{};
  ASSERT_TRUE(FindVariable(s.env.driver, u"Both", &kGuidA, &where, true));
  EXPECT_EQ(VisibleByte(s.env, u"Both"), 0xF1);  // MfgDefaults comes first
  EXPECT_EQ(where.WritableStore, &s.env.list.Stores[s.nv]);
  EXPECT_EQ(VisibleByte(s.env, u"VolOnly"), 0x03);
  // A caller that only wants to know whether a variable exists may pass no location. The next
  // check shows that the GUID is part of the key: the name "Both" exists, but not under kGuidB.
  EXPECT_FALSE(FindVariable(s.env.driver, u"Nowhere", &kGuidA, nullptr, true));
  EXPECT_FALSE(FindVariable(s.env.driver, u"Both", &kGuidB, nullptr, false));
}

TEST(Lookup, NvCopyWinsOverVolatileCopy) {
  StoreEnv env;
  ImageBuilder nv(1024), vol(1024);
  nv.Append(Var(u"Dup", kGuidA, {1}));
  vol.Append(Var(u"Dup", kGuidA, {2}));
  env.AddStore(nv.Bytes(), STORE_NON_VOLATILE);
  env.AddStore(vol.Bytes(), 0);
  VariableLocation where{};
  ASSERT_TRUE(FindVariable(env.driver, u"Dup", &kGuidA, &where, true));
  EXPECT_EQ(where.Store, &env.list.Stores[0]);
  // The writable copy is the NV one too, although the volatile store also holds a "Dup".
  EXPECT_EQ(where.WritableStore, &env.list.Stores[0]);
}

TEST(Lookup, DefaultsVariableWithoutDataOpensNoStore) {
  ImageBuilder b(1024);
  // The variable exists but has no data to open as a store. The second check covers a variable
  // that is absent altogether; both give a null result.
  b.Append(Var(u"StdDefaults", kDefaultsGuid, {}));
  StoreEnv env;
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  NvarStore out{};
  EXPECT_EQ(OpenEmbeddedStore(u"StdDefaults", &env.list.Stores[0], &out), nullptr);
  EXPECT_EQ(OpenEmbeddedStore(u"MfgDefaults", &env.list.Stores[0], &out), nullptr);
}

TEST(Lookup, EmbeddedStoreIsOpenedFromNewestData) {
  ImageBuilder b(4096);
  const size_t head = b.Append(Var(u"StdDefaults", kDefaultsGuid, DefaultsImage({{u"X", 1}})));
  const size_t upd = b.Append(fixture::Update(DefaultsImage({{u"Y", 2}})));
  // The link makes the second record the newest data of the first. It must be set before Bytes()
  // hands the image to the store.
  b.Link(head, upd);
  StoreEnv env;
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  NvarStore* d = env.AddEmbedded(u"StdDefaults", 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Flags, STORE_DEFAULTS_FLAGS);
  EXPECT_EQ(d->Backend, nullptr);
  // The newer image replaces the older one as a whole and is not merged with it: X, which only the
  // first image holds, is gone.
  EXPECT_EQ(NvarFindInStore(u"X", &kGuidA, d, nullptr), nullptr);
  EXPECT_NE(NvarFindInStore(u"Y", &kGuidA, d, nullptr), nullptr);
}

TEST(Lookup, FindVariableDataPointsIntoTheImage) {
  LayeredStores s(false, false);
  UINT32 attributes = 0;
  const UINT8* data = nullptr;
  UINTN size = 0;
  ASSERT_EQ(FindVariableData(s.env.driver, u"NvOnly", &kGuidA, &attributes, &data, &size),
            EFI_SUCCESS);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(data[0], 0x02);
  // 0x3 is EFI_VARIABLE_NON_VOLATILE (0x1) with EFI_VARIABLE_BOOTSERVICE_ACCESS (0x2).
  EXPECT_EQ(attributes, 0x3u);
  // The data pointer is required even when the variable exists. The call after this one leaves out
  // the attributes as well, yet reports the missing name.
  EXPECT_EQ(FindVariableData(s.env.driver, u"NvOnly", &kGuidA, nullptr, nullptr, &size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindVariableData(s.env.driver, u"Missing", &kGuidA, nullptr, &data, &size),
            EFI_NOT_FOUND);
}

// Every query gives the same answer with and without the cache.
TEST(Lookup, CacheGivesTheSameAnswers) {
  for (bool defaultsFirst : {true, false}) {
    for (bool withMfg : {true, false}) {
      SCOPED_TRACE(testing::Message() << "defaultsFirst=" << defaultsFirst << " mfg=" << withMfg);
      LayeredStores s(defaultsFirst, withMfg);
      // Besides names that are present, the list has an absent one, a prefix of "Both", the empty
      // name, and "StdDefaults", which the NV store holds only under kDefaultsGuid.
      const char16_t* names[] = {u"Both", u"OnlyDefault", u"NvOnly", u"VolOnly", u"Nope",
                                 u"StdDefaults", u"B", u""};
      // The walked answers have to be collected before EnableCache, since later lookups may use
      // the cache.
      std::vector<VariableLocation> walked;
      for (const char16_t* n : names) {
        for (const EFI_GUID* g : {&kGuidA, &kDefaultsGuid}) {
          VariableLocation w{};
          // A miss is stored as a NameSize of ~0u, so a query that hits on one side and misses on
          // the other fails the comparison.
          w.NameSize = FindVariable(s.env.driver, n, g, &w, true) ? w.NameSize : ~0u;
          walked.push_back(w);
        }
      }
      s.env.EnableCache();
      // k follows the order in which walked was filled, names outside and GUIDs inside, so both
      // loops must stay the same as the ones above.
      size_t k = 0;
      for (const char16_t* n : names) {
        for (const EFI_GUID* g : {&kGuidA, &kDefaultsGuid}) {
          for (int pass = 0; pass < 2; ++pass) {  // the second pass uses the node's newest
            VariableLocation c{};
            c.NameSize = FindVariable(s.env.driver, n, g, &c, true) ? c.NameSize : ~0u;
            ExpectSameLocation(c, walked[k]);
          }
          // Advances once per name and GUID, after both passes have been compared with the same
          // walked answer.
          ++k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace nvar::test
