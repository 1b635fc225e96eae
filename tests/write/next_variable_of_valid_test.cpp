// The walk step that takes its record as valid answers what the checking
// one answers, from every valid record of damaged stores (records with a
// plausible size and junk, implausible sizes that end the walk, deleted and
// data-only records between variables).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "nvar/nvar_store.h"
#include "store/nvar_record.h"
#include "store/store_ops.h"
#include "tests/write/random_store_image.h"

namespace nvar::test {
namespace {

TEST(NextVariableOfValid, AnswersAsTheCheckingStepFromEveryValidRecord) {
  std::mt19937 random(3);
  size_t steps = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> image =
        RandomStoreImage(random, DamagedStoreShape(size_t{4096} << (round % 3)));
    NvarStore store{};
    store.Begin = image.data();
    store.Size = image.size();
    store.Flags = STORE_NON_VOLATILE;
    NvarStoreOpen(&store);
    NvarStoreScan(&store);
    for (NvarRecord* r = store.First; r != nullptr; r = NvarNextRecord(r, &store)) {
      if (!NvarIsValid(r, &store)) continue;
      EXPECT_EQ(NvarNextVariableOfValid(r, &store), NvarNextVariable(r, &store));
      ++steps;
    }
  }
  EXPECT_GT(steps, 2000u);
}

}  // namespace
}  // namespace nvar::test
