// The name cache's node of each record of a walked store: the node after
// the last one found, else the map; every answer is the record's own node,
// whatever the map's table held before; a record without a node of its own
// answers 0. And the check that no two live nodes name one variable.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "store/cache_node_finder.h"
#include "store/name_cache.h"
#include "store/store_ops.h"
#include "tests/store/store_test_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::NameForm;
using fixture::RecordPlan;
using fixture::Var;

// What the finder answers for each record of store 0, in address order,
// with a map table whose every slot holds Garbage beforehand.
std::vector<CacheNodeIndex> FoundNodes(StoreEnv& Env, CacheNodeIndex Garbage) {
  CacheFirstProof proof{};
  EXPECT_TRUE(CacheFirstProofOpen(Env.driver, &Env.list.Stores[0], &proof));
  std::vector<CacheNodeIndex> map(Env.list.Stores[0].Size / kNvarMinSize + 1, Garbage);
  CacheNodeFinder finder{};
  CacheNodeFinderOpen(&finder, proof, map.data(), map.size());
  std::vector<CacheNodeIndex> found;
  for (NvarRecord* r = NvarFirstVariable(&Env.list.Stores[0]); r != nullptr;
       r = NvarNextVariable(r, &Env.list.Stores[0])) {
    found.push_back(CacheFindNode(&finder, r));
  }
  return found;
}

// The record a node names, as an offset from the store's Begin plus 1.
UINT32 RecordOf(StoreEnv& Env, CacheNodeIndex Node) { return Env.driver.Cache->Nodes[Node].Record; }

std::vector<UINT32> RecordOffsets(StoreEnv& Env) {
  std::vector<UINT32> offsets;
  const NvarStore& nv = Env.list.Stores[0];
  for (NvarRecord* r = NvarFirstVariable(&nv); r != nullptr; r = NvarNextVariable(r, &nv)) {
    offsets.push_back(static_cast<UINT32>(reinterpret_cast<UINT8*>(r) - nv.Begin + 1));
  }
  return offsets;
}

TEST(CacheNodeFinder, AnswersEachRecordsOwnNodeInAndOutOfNodeOrder) {
  StoreEnv env;
  ImageBuilder b(4096);
  for (const char16_t* name : {u"A", u"B", u"C", u"D"}) b.Append(Var(name, kGuidA, {1}));
  b.Append(Var(u"B", kGuidA, {2}));  // a later record of B: no node of its own
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  env.EnableCache();
  const std::vector<UINT32> offsets = RecordOffsets(env);
  ASSERT_EQ(offsets.size(), 5u);

  // Nodes in address order, then A and B entered again in the nodes freed
  // by forgetting them, in swapped order: B's node comes before A's.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (CacheNodeIndex garbage : {CacheNodeIndex{0}, CacheNodeIndex{1}, CacheNodeIndex{2}, CacheNodeIndex{0xFFFF}}) {
      const std::vector<CacheNodeIndex> found = FoundNodes(env, garbage);
      ASSERT_EQ(found.size(), offsets.size());
      for (size_t i = 0; i < 4; ++i) {
        ASSERT_NE(found[i], 0) << i;
        EXPECT_EQ(RecordOf(env, found[i]), offsets[i]) << i;
      }
      EXPECT_EQ(found[4], 0) << "garbage " << garbage;
    }
    if (pass == 0) {
      CacheForget(env.driver, u"A", &kGuidA, 0);
      CacheForget(env.driver, u"B", &kGuidA, 0);
      const NvarStore& nv = env.list.Stores[0];
      CacheInsert(env.driver, reinterpret_cast<NvarRecord*>(nv.Begin + offsets[0] - 1), 0);
      CacheInsert(env.driver, reinterpret_cast<NvarRecord*>(nv.Begin + offsets[1] - 1), 0);
      const std::vector<CacheNodeIndex> found = FoundNodes(env, 0);
      ASSERT_GT(found[0], found[1]) << "the nodes are out of address order";
    }
  }
}

// One name in both forms has two live nodes naming one variable: the
// cache cannot vouch for the store's records.
TEST(CacheNodeFinder, DistinctNodesUnlessTwoLiveNodesNameOneVariable) {
  struct Case {
    const char* what;
    bool bothForms;  // "Foo" stored in UCS-2 form ahead of its ASCII form
    bool distinct;
  };
  for (const Case& c : {Case{"distinct names", false, true}, Case{"one name in both forms", true,
                                                                   false}}) {
    SCOPED_TRACE(c.what);
    StoreEnv env;
    ImageBuilder b(4096);
    RecordPlan first = Var(u"Foo", kGuidA, {1});
    if (c.bothForms) first.Name_Form = NameForm::Ucs2;
    b.Append(first);
    b.Append(Var(c.bothForms ? u"Foo" : u"Bar", kGuidA, {2}));
    b.Append(Var(u"Foo", kGuidB, {3}));  // same name, other GUID: another variable
    env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
    env.EnableCache();
    CacheFirstProof proof{};
    ASSERT_TRUE(CacheFirstProofOpen(env.driver, &env.list.Stores[0], &proof));
    EXPECT_EQ(CacheDistinctNodes(env.driver, proof), c.distinct);
    const std::vector<CacheNodeIndex> found = FoundNodes(env, 0);
    EXPECT_EQ(std::count(found.begin(), found.end(), 0), 0);  // each record has its own node
  }
}

// The answer is kept across a node entered that names no variable another
// node names, and dropped by one entered again for one form of a name
// stored in both forms (the pair is back); a rebuild finds the pair too.
TEST(CacheNodeFinder, KeptDistinctAnswerEndsWhenAPairIsEntered) {
  StoreEnv env;
  ImageBuilder b(4096);
  RecordPlan ucs2 = Var(u"Foo", kGuidA, {1});
  ucs2.Name_Form = NameForm::Ucs2;
  b.Append(ucs2);
  b.Append(Var(u"Foo", kGuidA, {2}));
  b.Append(Var(u"Bar", kGuidA, {3}));
  env.AddStore(b.Bytes(), STORE_NON_VOLATILE);
  env.EnableCache();
  CacheFirstProof proof{};
  ASSERT_TRUE(CacheFirstProofOpen(env.driver, &env.list.Stores[0], &proof));
  EXPECT_FALSE(CacheDistinctNodes(env.driver, proof));
  NvarRecord* first = NvarFirstVariable(&env.list.Stores[0]);
  NvarRecord* bar = NvarNextVariable(NvarNextVariable(first, &env.list.Stores[0]),
                                     &env.list.Stores[0]);
  CacheForget(env.driver, u"Foo", &kGuidA, 0);  // one node left
  EXPECT_TRUE(CacheDistinctNodes(env.driver, proof));
  EXPECT_TRUE(env.driver.Cache->ApartVouched & 1u);  // kept
  CacheForget(env.driver, u"Bar", &kGuidA, 0);
  CacheInsert(env.driver, bar, 0);
  EXPECT_TRUE(env.driver.Cache->ApartVouched & 1u);  // still kept: Bar pairs with nothing
  EXPECT_TRUE(CacheDistinctNodes(env.driver, proof));
  CacheInsert(env.driver, first, 0);
  EXPECT_FALSE(CacheDistinctNodes(env.driver, proof));
  CacheForget(env.driver, u"Foo", &kGuidA, 0);
  EXPECT_TRUE(CacheDistinctNodes(env.driver, proof));
  CacheRebuild(env.driver);
  EXPECT_FALSE(CacheDistinctNodes(env.driver, proof));
}

}  // namespace
}  // namespace nvar::test
