// A store copy moves the records whose copy is predictable as they are and
// writes the others through the record writer; the plain path writes every
// variable through the record writer. Both must give the same image byte
// for byte, the same descriptor, and after a reclaim the same answers to
// every reader. Random stores hold what real and damaged stores hold:
// chains (some with a link cut short), authenticated records with every
// kind of trailer, checksummed records, deletions, damaged records and
// names, a name listed twice and in both forms, more GUIDs than the table
// takes, GuidTable indices without an entry.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nvar/variable_attributes.h"
#include "store/name_cache.h"
#include "store/next_variable_name.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "tests/fixture/image_builder.h"
#include "tests/write/flash_store_env.h"
#include "tests/write/cache_walk_check.h"
#include "tests/write/random_store_image.h"
#include "tests/write/write_env.h"
#include "write/query_variable_info.h"
#include "write/scratch_pool.h"
#include "write/store_copy.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

// Random stores with every kind of damage a copy must carry or leave
// behind as the plain path does.
std::vector<uint8_t> RandomImage(std::mt19937& Random, size_t Size, size_t RecordsOffset,
                                 bool ManyGuids) {
  return RandomStoreImage(Random, DamagedStoreShape(Size, RecordsOffset, ManyGuids));
}

// A copy filter that leaves some names behind, as a reclaim's filters do.
bool DropsSetup(DriverState&, const void*, const CHAR16* Name, const EFI_GUID*) {
  return !(Name[0] == u'S' && Name[1] == u'e');
}

struct CopyResult {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Image;
  size_t Free = 0;
  int GuidCount = 0;
  unsigned TailSize = 0;
  NvarRecord* LastReturned = nullptr;
};

// The name and GUID of the full record at Offset of Store, as text.
std::string VariableAt(const NvarStore& Store, UINTN Offset) {
  const NvarRecord* record = reinterpret_cast<const NvarRecord*>(Store.Begin + Offset);
  UINTN characters = 0;
  const UINT8* guid = NvarRecordGuid(record, &Store);
  if (guid == nullptr || !NvarMeasureName(record, &characters, nullptr)) return "?";
  std::vector<CHAR16> name(characters + 1);
  NvarCopyName(record, characters, name.data());
  return std::string(reinterpret_cast<const char*>(name.data()), characters * 2) +
         std::string(reinterpret_cast<const char*>(guid), 16);
}

// Each node the copy marked as moved names, at its mark, a record of the
// copy with its own record's name and GUID. Answers the marks counted.
UINT32 ExpectMarksOnTheirVariables(const NameCache& Cache, const NvarStore& Source,
                                   const NvarStore& Copy) {
  UINT32 marked = 0;
  for (CacheNodeIndex i = 1; i < Cache.Used; ++i) {
    const CacheNode& node = Cache.Nodes[i];
    if (node.Record == 0 || (node.Newest & kNodeMoveMark) == 0) continue;
    ++marked;
    const UINTN moved = (node.Newest & ~kNodeMoveMark) - 1;
    EXPECT_LT(moved, static_cast<UINTN>(Copy.Free - Copy.Begin)) << i;
    if (moved >= static_cast<UINTN>(Copy.Free - Copy.Begin)) continue;
    EXPECT_EQ(VariableAt(Copy, moved), VariableAt(Source, node.Record - 1)) << i;
  }
  EXPECT_EQ(marked, Cache.MoveMarked);
  return marked;
}

// The fast copy also moves the name cache's nodes along (the move a
// reclaim opens), which the plain path never does.
CopyResult CopyOnce(WriteEnv& Env, NvarStore* Source, CopyFilter Filter, bool Plain,
                    UINT32* Marked = nullptr) {
  Env.driver.PlainReclaim = Plain;
  CopyResult r;
  NvarStore copy{};
  if (!Plain) CacheMoveBegin(Env.driver, Source, &copy);
  r.Status = CopyStoreToScratch(Env.driver, Source, Filter, nullptr, &copy, nullptr);
  r.LastReturned = Source->LastReturned;
  if (!EFI_ERROR(r.Status) && CacheMoveOpen(Env.driver, Source, &copy) && Marked != nullptr) {
    *Marked += ExpectMarksOnTheirVariables(*Env.driver.Cache, *Source, copy);
  }
  CacheMoveAbandon(Env.driver);
  if (!EFI_ERROR(r.Status)) {
    EraseAhead(&copy, copy.Size);  // the free space as the image stands for it
    r.Image.assign(copy.Begin, copy.Begin + copy.Size);
    r.Free = static_cast<size_t>(copy.Free - copy.Begin);
    r.GuidCount = copy.GuidCount;
    r.TailSize = copy.TailSize;
    ScratchRelease(Env.driver, copy.Begin);
  }
  Env.driver.PlainReclaim = false;
  return r;
}

void ExpectSameCopy(const CopyResult& Plain, const CopyResult& Fast) {
  EXPECT_EQ(Fast.Status, Plain.Status);
  EXPECT_EQ(Fast.Free, Plain.Free);
  EXPECT_EQ(Fast.GuidCount, Plain.GuidCount);
  EXPECT_EQ(Fast.TailSize, Plain.TailSize);
  EXPECT_EQ(Fast.LastReturned, Plain.LastReturned);
  EXPECT_TRUE(Fast.Image == Plain.Image);
}

// Fills the driver's scratch slices with copies of Image: free space of a
// copy that is not erased holds stale records, which no reader may take
// for erased bytes or for records.
void StaleScratch(WriteEnv& Env, const std::vector<uint8_t>& Image) {
  const StoreList& stores = *Env.driver.Stores;
  for (UINTN at = 0; at < stores.ScratchSize; at += Image.size()) {
    std::memcpy(stores.ScratchBase + at, Image.data(),
                std::min<UINTN>(Image.size(), stores.ScratchSize - at));
  }
}

void ErasedScratch(WriteEnv& Env) {
  std::memset(Env.driver.Stores->ScratchBase, 0xFF, Env.driver.Stores->ScratchSize);
}

// Puts a random image into the volatile store of Env.
void FillVolatile(WriteEnv& Env, const std::vector<uint8_t>& Image) {
  NvarStore& v = Env.Volatile();
  std::memcpy(v.Begin, Image.data(), std::min<size_t>(Image.size(), v.Size));
  NvarStoreOpen(&v);
  NvarStoreScan(&v);
  CacheRebuild(Env.driver);  // the driver's cache follows every store it serves
}

TEST(VerbatimCopy, RandomStoresCopyAlikeByBothPaths) {
  std::mt19937 random(11);
  UINT32 marked = 0;
  for (int round = 0; round < 240; ++round) {
    SCOPED_TRACE(round);
    const size_t size = size_t{4096} << (round % 5);
    WriteEnvOptions options;
    options.NvSize = size;
    options.VolatileSize = 8192;
    WriteEnv env(RandomImage(random, size, 0, round % 8 == 7), options);
    FillVolatile(env, RandomImage(random, 8192, 0, false));
    if (round % 2) PermuteCacheNodes(env.driver, random);  // nodes out of record order
    for (NvarStore* source : {&env.Nv(), &env.Volatile()}) {
      for (CopyFilter filter : {static_cast<CopyFilter>(nullptr), &DropsSetup}) {
        ErasedScratch(env);
        const CopyResult plain = CopyOnce(env, source, filter, true);
        StaleScratch(env, env.NvImage());
        const CopyResult fast = CopyOnce(env, source, filter, false, &marked);
        ExpectSameCopy(plain, fast);
      }
    }
    EXPECT_EQ(env.driver.ScratchInUse, 0);
  }
  EXPECT_GT(marked, 5000u);  // the nodes moved along in most copies
}

// A store packed up to its GuidTable (as a foreign image may be) leaves
// less than the copy's reserve below the table: its last variable cannot
// be moved as it is, and both paths must leave it alike.
TEST(VerbatimCopy, CopiesAStorePackedToItsGuidTableAlike) {
  constexpr size_t kSize = 4096;
  for (size_t gap : {0, 1, 10, 15, 16, 26, 27, 40}) {
    SCOPED_TRACE(gap);
    ImageBuilder b(kSize);
    for (unsigned i = 0; i < 8; ++i) {
      b.Append(fixture::Var(u"Var" + RandomStoreName(i, false), RandomStoreGuid(i % 2),
                            Data(300, static_cast<uint8_t>(i))));
    }
    // The last variable ends Gap bytes below the table.
    const size_t last = kSize - 16 * b.GuidCount() - gap - b.Cursor();
    const size_t overhead = 10 + 1 + 5;  // header, GuidTable index, "Last" in ASCII
    b.Append(fixture::Var(u"Last", RandomStoreGuid(0), Data(last - overhead, 9)));
    WriteEnvOptions options;
    options.NvSize = kSize;
    WriteEnv env(b.Bytes(), options);
    const CopyResult plain = CopyOnce(env, &env.Nv(), nullptr, true);
    UINT32 marked = 0;
    const CopyResult fast = CopyOnce(env, &env.Nv(), nullptr, false, &marked);
    ExpectSameCopy(plain, fast);
    // A copy that holds every variable moved the nodes of all 9; one too
    // small for the last fails.
    EXPECT_EQ(marked, fast.Status == EFI_SUCCESS ? 9u : 0u);
  }
}

// CopyStore into a store that already holds variables (and free space that
// is not all erased) goes by the same checks on both paths.
TEST(VerbatimCopy, CopiesIntoAFilledDestinationAlike) {
  std::mt19937 random(5);
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(round);
    WriteEnvOptions options;
    options.NvSize = 16384;
    options.VolatileSize = 8192;
    WriteEnv env(RandomImage(random, 16384, 0, false), options);
    FillVolatile(env, RandomImage(random, 8192, 0, false));
    const size_t dirt = random() % 3000;  // 0: the free space stays erased
    std::vector<uint8_t> images[2];
    for (int plain = 0; plain < 2; ++plain) {
      NvarStore destination{};
      ASSERT_EQ(ScratchStoreCreate(env.driver, &destination, 16384, 0, STORE_NON_VOLATILE),
                EFI_SUCCESS);
      // Whatever this first copy ends with, both rounds start from it.
      CopyStore(env.driver, &env.Volatile(), &destination, &DropsSetup, nullptr, nullptr);
      if (dirt != 0) destination.Free[dirt] = 0x5A;
      env.driver.PlainReclaim = plain != 0;
      const EFI_STATUS s =
          CopyStore(env.driver, &env.Nv(), &destination, nullptr, nullptr, nullptr);
      env.driver.PlainReclaim = false;
      images[plain].assign(destination.Begin, destination.Begin + destination.Size);
      images[plain].push_back(static_cast<uint8_t>(s));
      const size_t free = static_cast<size_t>(destination.Free - destination.Begin);
      images[plain].insert(images[plain].end(),
                           {static_cast<uint8_t>(free), static_cast<uint8_t>(free >> 8),
                            static_cast<uint8_t>(destination.GuidCount)});
      ScratchRelease(env.driver, destination.Begin);
    }
    EXPECT_TRUE(images[0] == images[1]);
  }
}

// What every reader sees of a driver: each variable in enumeration order
// with attributes and data (GetVariable goes through the name cache), and
// QueryVariableInfo's figures; and what the name cache itself answers for
// each (hit, sure or unsure miss, the record's offset), which a moved cache
// must answer as the rebuilt one does.
struct Seen {
  std::vector<std::u16string> Names;
  std::vector<std::vector<UINTN>> Cached;
  std::vector<EFI_GUID> Guids;
  std::vector<std::vector<uint8_t>> Values;
  std::vector<uint32_t> Attributes;
  UINT64 Query[3] = {};
  EFI_STATUS QueryStatus = EFI_SUCCESS;
};

Seen SeenBy(WriteEnv& Env) {
  Seen s;
  std::vector<CHAR16> name(8192, 0);
  EFI_GUID guid{};
  for (;;) {
    UINTN size = name.size() * sizeof(CHAR16);
    if (GetNextVariableName(Env.driver, &size, name.data(), &guid) != EFI_SUCCESS) break;
    std::u16string n(reinterpret_cast<const char16_t*>(name.data()));
    uint32_t attributes = 0;
    EFI_STATUS status = EFI_SUCCESS;
    s.Values.push_back(Env.Get(n, guid, &status, &attributes));
    s.Values.back().push_back(static_cast<uint8_t>(status));
    CacheHit hit{};
    bool unsure = false;
    const bool found = CacheLookup(Env.driver, name.data(), &guid, &hit, &unsure);
    const NvarStore& store = Env.driver.Stores->Stores[found ? hit.Store : 0];
    const UINTN offset =
        found ? static_cast<UINTN>(reinterpret_cast<UINT8*>(hit.First) - store.Begin) : 0;
    s.Cached.push_back({UINTN{found}, UINTN{unsure}, offset, UINTN{found ? hit.Store : 0}});
    s.Names.push_back(n);
    s.Guids.push_back(guid);
    s.Attributes.push_back(attributes);
  }
  s.QueryStatus = QueryVariableInfo(Env.driver, kNvBs, &s.Query[0], &s.Query[1], &s.Query[2]);
  return s;
}

void ExpectSameSeen(const Seen& Plain, const Seen& Fast) {
  ASSERT_EQ(Fast.Names.size(), Plain.Names.size());
  for (size_t i = 0; i < Plain.Names.size(); ++i) {
    EXPECT_TRUE(Fast.Names[i] == Plain.Names[i]) << i;
    EXPECT_TRUE(GuidEqual(&Fast.Guids[i], &Plain.Guids[i])) << i;
    EXPECT_EQ(Fast.Attributes[i], Plain.Attributes[i]) << i;
    EXPECT_TRUE(Fast.Values[i] == Plain.Values[i]) << i;
    EXPECT_TRUE(Fast.Cached[i] == Plain.Cached[i]) << i;
  }
  EXPECT_EQ(Fast.QueryStatus, Plain.QueryStatus);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fast.Query[i], Plain.Query[i]) << i;
}

// What one write left: its status, the image and its descriptor, and what
// the readers see afterwards.
struct Step {
  EFI_STATUS Status;
  std::vector<uint8_t> Image;
  size_t Free;
  int GuidCount;
  Seen After;
  UINT32 CacheMoves;  // compactions the name cache followed without a rebuild
};

// Writes into a full random store, which reclaim it, one driver at a time.
std::vector<Step> WriteSteps(const std::vector<uint8_t>& Image, size_t Size, unsigned Seed,
                             bool Plain) {
  std::mt19937 random(Seed);
  WriteEnvOptions options;
  options.NvSize = Size;
  WriteEnv env(Image, options);
  env.driver.PlainReclaim = Plain;
  // The plain driver copies into erased slices, the fast one into slices
  // of stale records.
  if (Plain) {
    ErasedScratch(env);
  } else {
    StaleScratch(env, Image);
  }
  std::vector<Step> steps;
  for (int step = 0; step < 6; ++step) {
    const unsigned n = random() % 60;
    const std::u16string name =
        step % 3 == 2 ? RandomStoreName(n, n % 7 == 0) : u"New" + RandomStoreName(n, false);
    const uint32_t attributes = step == 4 ? 0 : (n % 2 ? kNvBs : kNvBsRt);
    const std::vector<uint8_t> data = Data(random() % (Size / 3), static_cast<uint8_t>(step));
    const EFI_STATUS status = env.Set(name, RandomStoreGuid(n % 4), attributes, data);
    steps.push_back({status, env.NvImage(), static_cast<size_t>(env.Nv().Free - env.Nv().Begin),
                     env.Nv().GuidCount, SeenBy(env), env.driver.Cache->Moves});
  }
  return steps;
}

// The plain driver and the fast one must agree on every status, every
// image byte and every answer, write after write.
TEST(VerbatimCopy, ReclaimsAlikeByBothPaths) {
  std::mt19937 random(23);
  int succeeded = 0;
  UINT32 moved = 0;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    const size_t size = size_t{4096} << (round % 4);
    const std::vector<uint8_t> image = RandomImage(random, size, 0, round % 8 == 7);
    const unsigned seed = static_cast<unsigned>(random());
    const std::vector<Step> plain = WriteSteps(image, size, seed, true);
    const std::vector<Step> fast = WriteSteps(image, size, seed, false);
    for (size_t i = 0; i < plain.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(fast[i].Status, plain[i].Status);
      ASSERT_TRUE(fast[i].Image == plain[i].Image);
      ASSERT_EQ(fast[i].Free, plain[i].Free);
      ASSERT_EQ(fast[i].GuidCount, plain[i].GuidCount);
      ExpectSameSeen(plain[i].After, fast[i].After);
      succeeded += plain[i].Status == EFI_SUCCESS;
      EXPECT_EQ(plain[i].CacheMoves, 0u);
    }
    moved += fast.back().CacheMoves;
  }
  EXPECT_GT(succeeded, 200);  // most writes land, through a reclaim
  EXPECT_GT(moved, 100u);     // and the fast driver's cache was moved, not rebuilt
}

// On flash, with a backup area (the copy is written whole) and without one
// (the erased area is refilled variable by variable through the flash
// backend), both paths leave the same part content and the same variables
// after the next boot.
TEST(VerbatimCopy, FlashReclaimsAlikeByBothPaths) {
  std::mt19937 random(31);
  int succeeded = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    FlashStoreOptions options;
    options.AreaSize = 16384;
    options.Backup = round % 2 == 0;
    FlashStoreEnv env(options);
    ImageBuilder records(options.AreaSize, kStoreRecordsOffset);
    records.Bytes() = RandomImage(random, options.AreaSize, kStoreRecordsOffset, false);
    env.PlaceMain(StoreArea(records));
    const Bytes initial = env.Content();
    const Bytes data = Data(3000 + random() % 3000, 1);
    Bytes content[2];
    Snapshot seen[2];
    EFI_STATUS status[2];
    for (int plain = 0; plain < 2; ++plain) {
      env.Restore(initial);
      env.Boot();
      env.Driver().PlainReclaim = plain != 0;
      status[plain] = env.Set(u"Big", RandomStoreGuid(1), kNvBs, data);
      status[plain] = status[plain] == EFI_SUCCESS
                          ? env.Set(u"Big2", RandomStoreGuid(2), kNvBs, data)
                          : status[plain];
      content[plain] = env.Content();
      env.Boot();
      seen[plain] = env.Variables();
    }
    EXPECT_EQ(status[0], status[1]);
    succeeded += status[0] == EFI_SUCCESS;
    EXPECT_TRUE(content[0] == content[1]);
    EXPECT_TRUE(seen[0] == seen[1]) << Describe(seen[0]) << "\n" << Describe(seen[1]);
  }
  EXPECT_GT(succeeded, 20);
}

}  // namespace
}  // namespace nvar::test
