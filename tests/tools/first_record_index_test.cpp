// The index of first records against the store walk it replaces: for
// every name a store holds, and for names it does not, the index answers
// the record NvarFindInStore finds, in each of its stores.
#include <gtest/gtest.h>

#include "store/store_ops.h"
#include "tests/fixture/image_builder.h"
#include "tools/image/first_record_index.h"

namespace nvar::tool {
namespace {

using fixture::ImageBuilder;
using fixture::RecordPlan;
using fixture::Var;

NvarStore Open(std::vector<uint8_t>& Bytes) {
  NvarStore s{};
  s.Begin = Bytes.data();
  s.Size = Bytes.size();
  s.RecordsOffset = 0;
  s.Flags = STORE_NON_VOLATILE;
  NvarStoreOpen(&s);
  NvarStoreScan(&s);
  return s;
}

TEST(FirstRecordIndex, AnswersWhatTheWalkFindsInEachStore) {
  // Store 0: many names (the table grows several times), repeated names
  // (the walk finds the first), a deleted record, an ASCII and a UCS-2 form
  // of the same units, one name under two GUIDs.
  ImageBuilder a(0x40000, 0);
  for (int i = 0; i < 700; ++i) {
    const std::u16string n = u"Driver" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                             std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
    a.Append(Var(n, i % 3 ? fixture::kGuidA : fixture::kGuidB, {static_cast<uint8_t>(i)}));
  }
  a.Delete(a.Append(Var(u"Twice", fixture::kGuidA, {1})));
  a.Append(Var(u"Twice", fixture::kGuidA, {2}));
  RecordPlan wide = Var(u"Form", fixture::kGuidC, {3});
  wide.Name_Form = fixture::NameForm::Ucs2;
  a.Append(wide);
  a.Append(Var(u"Form", fixture::kGuidC, {4}));
  a.Append(Var(u"Form", fixture::kGuidA, {5}));
  a.Append(Var(u"\u0416ide", fixture::kGuidC, {6}));
  // Store 1: some names of store 0 and one of its own.
  ImageBuilder b(0x1000, 0);
  b.Append(Var(u"Twice", fixture::kGuidA, {7}));
  b.Append(Var(u"OnlyHere", fixture::kGuidB, {8}));

  std::vector<uint8_t> bytesA = a.Bytes();
  std::vector<uint8_t> bytesB = b.Bytes();
  const NvarStore storeA = Open(bytesA);
  const NvarStore storeB = Open(bytesB);
  FirstRecordIndex index;
  index.AddStore(storeA, 0);
  index.AddStore(storeB, 1);

  std::vector<std::pair<std::u16string, EFI_GUID>> queries = {
      {u"Twice", fixture::kGuidA}, {u"Form", fixture::kGuidC},   {u"Form", fixture::kGuidA},
      {u"Form", fixture::kGuidB},  {u"OnlyHere", fixture::kGuidB}, {u"\u0416ide", fixture::kGuidC},
      {u"Tw", fixture::kGuidA},    {u"Twice!", fixture::kGuidA},  {u"", fixture::kGuidA},
      {u"DriverA0", fixture::kGuidB}, {u"DriverA0", fixture::kGuidA}, {u"DriverZ9", fixture::kGuidA}};
  for (int i = 0; i < 700; i += 7) {
    queries.push_back({u"Driver" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                           std::u16string(1, static_cast<char16_t>(u'0' + i / 26)),
                       i % 3 ? fixture::kGuidA : fixture::kGuidB});
  }
  for (const auto& [name, guid] : queries) {
    UINTN size = 0;
    NvarRecord* inA = NvarFindInStore(name.c_str(), &guid, &storeA, &size);
    NvarRecord* inB = NvarFindInStore(name.c_str(), &guid, &storeB, &size);
    const FirstRecordIndex::Firsts* found = index.Find(name.c_str(), guid);
    if (inA == nullptr && inB == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)[0], inA);
    EXPECT_EQ((*found)[1], inB);
    EXPECT_EQ((*found)[2], nullptr);
  }
  EXPECT_EQ(FirstRecordIndex{}.Find(u"Twice", fixture::kGuidA), nullptr);
}

}  // namespace
}  // namespace nvar::tool
