// QueryVariableInfo measures a reclaim without building the copy; its
// figures and statuses must be those of the copy procedure itself. Random
// stores hold what real and damaged stores hold: a name listed twice, both
// name forms, inline GUIDs, more GUIDs than the table takes, authenticated
// and hardware-error variables, update chains, deletions, damaged records
// and names, empty names.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nvar/nvar_record_layout.h"
#include "nvar/variable_attributes.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "tests/fixture/image_builder.h"
#include "tests/write/cache_walk_check.h"
#include "tests/write/random_store_image.h"
#include "tests/write/write_env.h"
#include "write/query_variable_info.h"
#include "write/reclaimed_size.h"
#include "write/scratch_pool.h"
#include "write/store_copy.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

std::vector<uint8_t> RandomImage(std::mt19937& Random, size_t Size, bool ManyGuids) {
  RandomStoreShape shape;
  shape.Size = Size;
  shape.ManyGuids = ManyGuids;
  return RandomStoreImage(Random, shape);
}

struct Figures {
  EFI_STATUS Status;
  UINTN Free;
  UINTN GuidCount;
  NvarRecord* LastReturned;
};

// The reference is the copy on its plain path (every record through the
// record writer, every name through the copy's index), so that neither a
// shortcut of the copy nor one of the measurement can stand in for the
// other.
Figures ByCopy(WriteEnv& Env) {
  NvarStore copy{};
  Env.driver.PlainReclaim = true;
  Figures f{CopyStoreToScratch(Env.driver, &Env.Nv(), nullptr, nullptr, &copy, nullptr), 0, 0,
            Env.Nv().LastReturned};
  Env.driver.PlainReclaim = false;
  if (!EFI_ERROR(f.Status)) {
    f.Free = static_cast<UINTN>(copy.Free - copy.Begin);
    f.GuidCount = copy.GuidCount > 0 ? static_cast<UINTN>(copy.GuidCount) : 0;
    ScratchRelease(Env.driver, copy.Begin);
  }
  return f;
}

// Plain: the measurement without the name cache's proofs and with the
// general record plan for every record.
Figures ByMeasure(WriteEnv& Env, bool Plain = false) {
  ReclaimedSize size{};
  Env.driver.PlainReclaim = Plain;
  Figures f{MeasureReclaimedCopy(Env.driver, &Env.Nv(), &size), 0, 0, Env.Nv().LastReturned};
  Env.driver.PlainReclaim = false;
  if (!EFI_ERROR(f.Status)) {
    f.Free = size.Free;
    f.GuidCount = size.GuidCount;
  }
  return f;
}

void ExpectSameFigures(WriteEnv& Env) {
  NvarRecord* last = NvarFirstVariable(&Env.Nv());
  Env.Nv().LastReturned = last;
  const Figures copied = ByCopy(Env);
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain measurement" : "measurement");
    Env.Nv().LastReturned = last;
    const Figures measured = ByMeasure(Env, plain);
    EXPECT_EQ(measured.Status, copied.Status);
    EXPECT_EQ(measured.Free, copied.Free);
    EXPECT_EQ(measured.GuidCount, copied.GuidCount);
    EXPECT_EQ(measured.LastReturned, copied.LastReturned);
    EXPECT_EQ(Env.driver.ScratchInUse, 0);
  }
}

// Reads every variable of the store (each read leaves the name cache's
// hint of its newest record) and then updates every third one with data of
// another size: those hints trail their chains' ends by one record.
void HintsBehindTheirChains(WriteEnv& Env) {
  struct Named {
    std::u16string Name;
    EFI_GUID Guid;
  };
  std::vector<Named> named;
  const NvarStore& nv = Env.Nv();
  for (NvarRecord* r = NvarFirstVariable(&nv); r != nullptr; r = NvarNextVariable(r, &nv)) {
    UINTN characters = 0;
    const UINT8* guid = NvarRecordGuid(r, &nv);
    if (!NvarMeasureName(r, &characters, nullptr) || guid == nullptr) continue;
    Named n{std::u16string(characters, u'\0'), {}};
    for (UINTN i = 0; i < characters; ++i) n.Name[i] = NvarNameUnit(r, i);
    std::memcpy(&n.Guid, guid, sizeof(n.Guid));
    named.push_back(n);
  }
  for (const Named& n : named) Env.Get(n.Name, n.Guid);
  for (size_t i = 0; i < named.size(); i += 3) {
    uint32_t attributes = 0;
    const std::vector<uint8_t> data = Env.Get(named[i].Name, named[i].Guid, nullptr, &attributes);
    if (attributes == 0) continue;
    Env.Set(named[i].Name, named[i].Guid, attributes,
            std::vector<uint8_t>(data.size() + 5, static_cast<uint8_t>(i)));
  }
}

TEST(QueryMeasure, RandomStoresGiveTheFiguresOfTheCopy) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const size_t size = size_t{4096} << (round % 5);
    WriteEnvOptions options;
    options.NvSize = size;
    WriteEnv env(RandomImage(random, size, round % 10 == 9), options);
    if (round % 2) PermuteCacheNodes(env.driver, random);  // nodes out of record order
    if (round % 3 == 1) HintsBehindTheirChains(env);
    ExpectSameFigures(env);
    // QueryVariableInfo answers from those figures.
    UINT64 maximum = 0, remaining = 0, largest = 0;
    const Figures f = ByCopy(env);
    const EFI_STATUS s = QueryVariableInfo(env.driver, kNvBs, &maximum, &remaining, &largest);
    ASSERT_EQ(s, f.Status);
    if (s == EFI_SUCCESS) {
      const UINTN reserve = 16 * (f.GuidCount + 1);
      EXPECT_EQ(remaining, size >= f.Free + reserve ? size - f.Free - reserve : 0);
      EXPECT_EQ(maximum, size);
    }
    if (HasFailure()) return;
  }
}

// With slices already taken the measurement fails where the copy fails.
TEST(QueryMeasure, BusyScratchPoolAnswersAsTheCopy) {
  std::mt19937 random(3);
  WriteEnvOptions options;
  options.NvSize = 16 * 1024;
  for (bool empty : {false, true}) {
    WriteEnv env(empty ? std::vector<uint8_t>{} : RandomImage(random, options.NvSize, false),
                 options);
    for (int held = 0; held <= 3; ++held) {
      SCOPED_TRACE(testing::Message() << "empty=" << empty << " held=" << held);
      std::vector<UINT8*> slices;
      for (int i = 0; i < held; ++i) slices.push_back(ScratchAcquire(env.driver, 1));
      NvarRecord* last = env.Nv().LastReturned;
      const Figures copied = ByCopy(env);
      env.Nv().LastReturned = last;
      const Figures measured = ByMeasure(env);
      EXPECT_EQ(measured.Status, copied.Status);
      EXPECT_EQ(measured.Free, copied.Free);
      for (UINT8* s : slices) ScratchRelease(env.driver, s);
    }
  }
}

// A store whose variables reach close to its GuidTable, or into the gap
// this driver keeps below it (as another firmware may leave a store): the
// copy runs out of room at the last variable or not, depending on how
// close; the measurement answers as the copy, for a GUID the copy has met
// and for one it has not.
TEST(QueryMeasure, StoreFilledToItsTableAnswersAsTheCopy) {
  constexpr size_t kSize = 4096;
  for (bool newGuidLast : {false, true}) {
    // Below 0 the last record reaches into the gap: 26 bytes at most, the
    // table's next entry and a record header.
    for (int gap = -26; gap <= 16; ++gap) {
      SCOPED_TRACE(testing::Message() << "gap=" << gap << " new GUID last=" << newGuidLast);
      ImageBuilder b(kSize);
      const auto guids = [&](size_t extra) { return 16 * (b.GuidCount() + extra + 1) + 10; };
      for (unsigned i = 0;; ++i) {
        const size_t room = kSize - guids(newGuidLast ? 1 : 0) - b.Cursor();
        // Var(name of 5 ASCII units): 11 bytes of header, index and name.
        if (room < 2 * (17 + 100)) {
          const size_t last = static_cast<size_t>(static_cast<int>(room) - gap);
          b.Append(fixture::Var(u"Lastx", newGuidLast ? fixture::kGuidB : fixture::kGuidA,
                                std::vector<uint8_t>(last - 17, 0x5A)));
          break;
        }
        char16_t name[6] = {u'V',
                            static_cast<char16_t>(u'a' + i / 26),
                            static_cast<char16_t>(u'a' + i % 26),
                            u'r',
                            u's',
                            0};
        b.Append(fixture::Var(name, fixture::kGuidA, std::vector<uint8_t>(100, 1)));
      }
      WriteEnvOptions options;
      options.NvSize = kSize;
      WriteEnv env(b.Bytes(), options);
      ExpectSameFigures(env);
      if (HasFailure()) return;
    }
  }
}

// The measurement may count on the name cache for a store whose variables
// are all different; a store that holds a variable twice (the second copy
// left live by an update that failed half-way) beside a node whose record
// is no longer live (a deletion whose flags write landed although the
// medium reported a failure) has as many records as nodes, and must still
// be measured as the copy copies it: the first record of each name once.
TEST(QueryMeasure, TwiceStoredVariableBesideAStaleNodeIsCopiedOnce) {
  ImageBuilder b(8192);
  b.Append(fixture::Var(u"Twice", fixture::kGuidA, {1, 2, 3}));
  const size_t gone = b.Append(fixture::Var(u"Gone", fixture::kGuidA, {4}));
  b.Append(fixture::Var(u"Twice", fixture::kGuidA, {5, 6, 7, 8}));
  WriteEnv env(b.Bytes(), WriteEnvOptions{.NvSize = 8192});
  ASSERT_NE(env.driver.Cache, nullptr);
  // The deletion lands behind the cache's back.
  env.Nv().Begin[gone + offsetof(NvarHeader, Flags)] &= static_cast<UINT8>(~NVAR_LIVE);
  const Figures copied = ByCopy(env);
  ASSERT_EQ(copied.Status, EFI_SUCCESS);
  EXPECT_EQ(copied.Free, 11u + 6 + 3);  // "Twice" once, with its first value
  ExpectSameFigures(env);
}

// One name stored in both forms has a node for each form, as many nodes as
// records; the copy still copies it once.
TEST(QueryMeasure, NameInBothFormsIsCopiedOnce) {
  ImageBuilder b(8192);
  b.Append(fixture::Var(u"Both", fixture::kGuidA, {1, 2, 3}));
  fixture::RecordPlan wide = fixture::Var(u"Both", fixture::kGuidA, {4, 5});
  wide.Name_Form = fixture::NameForm::Ucs2;
  b.Append(wide);
  WriteEnv env(b.Bytes(), WriteEnvOptions{.NvSize = 8192});
  ASSERT_NE(env.driver.Cache, nullptr);
  const Figures copied = ByCopy(env);
  ASSERT_EQ(copied.Status, EFI_SUCCESS);
  EXPECT_EQ(copied.Free, 11u + 5 + 3);
  ExpectSameFigures(env);
}

// A variable with an empty name is copied once: the copy visits every
// record of the source once (an enumeration would start over at it).
TEST(QueryMeasure, EmptyNameIsCopiedOnce) {
  ImageBuilder b(8192);
  b.Append(fixture::Var(u"Before", fixture::kGuidA, {1}));
  b.Append(fixture::Var(u"", fixture::kGuidA, {2}));
  b.Append(fixture::Var(u"After", fixture::kGuidA, {3}));
  WriteEnv env(b.Bytes(), WriteEnvOptions{.NvSize = 8192});
  const Figures copied = ByCopy(env);
  ASSERT_EQ(copied.Status, EFI_SUCCESS);
  EXPECT_EQ(copied.Free, (11u + 7 + 1) + (11u + 1 + 1) + (11u + 6 + 1));
  ExpectSameFigures(env);
}

// A record whose name does not end inside it is passed over, and the
// intact variables around it are copied. The enumeration position ends as
// the copy's does: cleared once the records run out, at the last intact
// variable when the store ends with the damaged record.
TEST(QueryMeasure, NameCutShortIsPassedOverAndTheRestCopied) {
  for (bool cutLast : {false, true}) {
    SCOPED_TRACE(cutLast ? "cut record last" : "cut record between");
    ImageBuilder b(8192);
    fixture::RecordPlan cut = fixture::Var(u"", fixture::kGuidA, {});
    cut.RawName = std::vector<uint8_t>{'C', 'u', 't'};
    b.Append(fixture::Var(u"Before", fixture::kGuidA, {1}));
    if (!cutLast) b.Append(cut);
    b.Append(fixture::Var(u"After", fixture::kGuidA, {3}));
    const size_t last = b.Append(fixture::Var(u"Last", fixture::kGuidA, {4, 5}));
    if (cutLast) b.Append(cut);
    WriteEnv env(b.Bytes(), WriteEnvOptions{.NvSize = 8192});
    const Figures copied = ByCopy(env);
    ASSERT_EQ(copied.Status, EFI_SUCCESS);
    EXPECT_EQ(copied.Free, (11u + 7 + 1) + (11u + 6 + 1) + (11u + 5 + 2));
    EXPECT_EQ(copied.LastReturned,
              cutLast ? reinterpret_cast<NvarRecord*>(env.Nv().Begin + last) : nullptr);
    ExpectSameFigures(env);
  }
}

// The copy lists names into a buffer as large as the store: in a 4 KiB
// store an ASCII name of 2,047 units fits it with its terminator, one of
// 2,048 does not, and the copy and the measurement both stop there.
TEST(QueryMeasure, NameAsLongAsTheCopysBufferTakes) {
  constexpr size_t kSize = 4096;
  for (size_t units : {size_t{2047}, size_t{2048}}) {
    SCOPED_TRACE(units);
    ImageBuilder b(kSize);
    b.Append(fixture::Var(u"Before", fixture::kGuidA, {1}));
    b.Append(fixture::Var(std::u16string(units, u'N'), fixture::kGuidA, {2}));
    WriteEnv env(b.Bytes(), WriteEnvOptions{.NvSize = kSize});
    const Figures copied = ByCopy(env);
    EXPECT_EQ(copied.Status, units == 2047 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
    ExpectSameFigures(env);
  }
}

// The filter of a filtered copy and of its reference: names of even length.
bool EvenLength(const CHAR16* Name) {
  return std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(Name)) % 2 == 0;
}
bool KeepsEvenLength(DriverState&, const void*, const CHAR16* Name, const EFI_GUID*) {
  return EvenLength(Name);
}

// A store copy equals copying its variables one by one with CopyVariable
// (which searches both stores for every name): same records, same GUID
// table, byte for byte, also into a destination that already holds some of
// them (a merge) and with a filter.
TEST(QueryMeasure, CopyStoreEqualsVariableByVariableCopies) {
  std::mt19937 random(11);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    const size_t size = size_t{4096} << (round % 4);
    WriteEnvOptions options;
    options.NvSize = size;
    WriteEnv env(RandomImage(random, size, round % 10 == 9), options);
    NvarStore& source = env.Nv();
    // The reference: every record's name once, in address order, each
    // handed to CopyVariable (the first record of a name is the one copied).
    const bool merge = round % 3 == 1;
    const bool filtered = round % 3 == 2;
    std::vector<std::pair<std::u16string, EFI_GUID>> names;
    for (NvarRecord* r = NvarFirstVariable(&source); r != nullptr;
         r = NvarNextVariable(r, &source)) {
      UINTN characters = 0;
      const UINT8* guid = NvarRecordGuid(r, &source);
      if (guid == nullptr || !NvarMeasureName(r, &characters, nullptr)) continue;
      std::u16string name;
      for (UINTN k = 0; k < characters; ++k) name += static_cast<char16_t>(NvarNameUnit(r, k));
      EFI_GUID g;
      std::memcpy(&g, guid, sizeof(g));
      names.push_back({name, g});
    }
    // A merge starts from a destination holding every third name already.
    auto prefill = [&](NvarStore* Destination) {
      if (!merge) return;
      for (size_t k = 0; k < names.size(); k += 3) {
        CopyVariable(env.driver, names[k].first.c_str(), &names[k].second, &source, Destination);
      }
    };
    // The reference: every readable name in address order, each handed to
    // CopyVariable (which copies the first record of a name).
    NvarStore reference{};
    ASSERT_EQ(ScratchStoreCreate(env.driver, &reference, size, 0, source.Flags), EFI_SUCCESS);
    prefill(&reference);
    EFI_STATUS expected = EFI_SUCCESS;
    for (const auto& [name, guid] : names) {
      if (filtered && !EvenLength(reinterpret_cast<const CHAR16*>(name.c_str()))) continue;
      const EFI_STATUS s = CopyVariable(env.driver, name.c_str(), &guid, &source, &reference);
      if (EFI_ERROR(s) && s != EFI_NOT_FOUND && s != EFI_ALREADY_STARTED) {
        expected = s;
        break;
      }
    }
    const std::vector<uint8_t> want(reference.Begin, reference.Begin + size);
    const INT16 wantGuids = reference.GuidCount;
    ScratchRelease(env.driver, reference.Begin);

    NvarStore copied{};
    ASSERT_EQ(ScratchStoreCreate(env.driver, &copied, size, 0, source.Flags), EFI_SUCCESS);
    prefill(&copied);
    const EFI_STATUS s = CopyStore(env.driver, &source, &copied,
                                   filtered ? &KeepsEvenLength : nullptr, nullptr, nullptr);
    const std::vector<uint8_t> got(copied.Begin, copied.Begin + size);
    const INT16 gotGuids = copied.GuidCount;
    ScratchRelease(env.driver, copied.Begin);
    EXPECT_EQ(env.driver.ScratchInUse, 0);
    ASSERT_EQ(s, expected);
    if (s == EFI_SUCCESS) {
      EXPECT_EQ(gotGuids, wantGuids);
      EXPECT_TRUE(got == want);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace nvar::test
