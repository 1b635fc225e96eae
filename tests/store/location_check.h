// Two lookups of one variable agree on every field of where they found it
// (the cached and the walked lookup, as a test compares them).
#pragma once

#include <gtest/gtest.h>

#include "store/variable_lookup.h"

namespace nvar::test {

inline void ExpectSameLocation(const VariableLocation& Cached, const VariableLocation& Walked) {
  EXPECT_EQ(Cached.NameSize, Walked.NameSize);
  EXPECT_EQ(Cached.First, Walked.First);
  EXPECT_EQ(Cached.Newest, Walked.Newest);
  EXPECT_EQ(Cached.Store, Walked.Store);
  EXPECT_EQ(Cached.WritableFirst, Walked.WritableFirst);
  EXPECT_EQ(Cached.WritableNewest, Walked.WritableNewest);
  EXPECT_EQ(Cached.WritableStore, Walked.WritableStore);
}

}  // namespace nvar::test
