#include "tests/write/powerfail_scenarios.h"

#include <stdexcept>

#include "nvar/efi_guid.h"
#include "nvar/variable_attributes.h"
#include "store/store_ops.h"
#include "tests/write/backend_flash_fixture.h"
#include "write/store_maintenance.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kDefaultsGuid;
using fixture::kGlobalGuid;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::kGuidC;
using fixture::RecordPlan;
using fixture::Update;
using fixture::Var;

constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr size_t kArea = 8 * 1024;

// A store in use: "Alpha" updated once (a chain), "Beta", and "Gamma" with
// a deleted older record.
ImageBuilder BaseRecords() {
  ImageBuilder b(kArea, kStoreRecordsOffset);
  const size_t alpha = b.Append(Var(u"Alpha", kGuidA, Pattern(24, 1)));
  b.Link(alpha, b.Append(Update(Pattern(24, 2))));
  b.Append(Var(u"Beta", kGuidB, Pattern(40, 3)));
  RecordPlan dead = Var(u"Gamma", kGuidA, Pattern(8, 4));
  dead.Live = false;
  b.Append(dead);
  b.Append(Var(u"Gamma", kGuidA, Pattern(8, 5)));
  return b;
}

// The base store with six more small variables of three vendors, then
// "Alpha" updated until less than 460 bytes are left below the GuidTable:
// a 500-byte write no longer fits, a reclaim frees most of the store.
ImageBuilder FullRecords() {
  ImageBuilder b(kArea, kStoreRecordsOffset);
  size_t newest = b.Append(Var(u"Alpha", kGuidA, Pattern(200, 1)));
  const size_t alpha = newest;
  b.Append(Var(u"Beta", kGuidB, Pattern(40, 3)));
  const EFI_GUID vendors[] = {kGuidA, kGuidB, kGuidC};
  for (int i = 0; i < 6; ++i) {
    const std::u16string name = u"Small" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    b.Append(Var(name, vendors[i % 3], Pattern(12, static_cast<uint8_t>(10 + i))));
  }
  (void)alpha;
  for (uint8_t seed = 30;; ++seed) {
    const size_t reserve = 16 * (b.GuidCount() + 1) + 10;
    if (kArea - reserve - b.Cursor() < 460) break;
    const size_t next = b.Append(Update(Pattern(200, seed)));
    b.Link(newest, next);
    newest = next;
  }
  return b;
}

void PlaceMainStore(FlashStoreEnv& Env, const ImageBuilder& Records) {
  Env.PlaceMain(StoreArea(Records));
  if (Env.Options().Backup) {
    // The backup area holds an older, superseded copy.
    ImageBuilder old(kArea, kStoreRecordsOffset);
    old.Append(Var(u"Alpha", kGuidA, Pattern(24, 9)));
    Env.PlaceBackup(StoreArea(old, 0xE0));
  }
}

FlashStoreOptions WithBackup(bool Backup) {
  FlashStoreOptions o;
  o.AreaSize = kArea;
  o.Backup = Backup;
  return o;
}

// "Alpha" as a rebuilt image would hold it, "Beta" gone, "Epsilon" new.
EFI_STATUS CommitRebuilt(FlashStoreEnv& Env) {
  ImageBuilder r(kArea, kStoreRecordsOffset);
  r.Append(Var(u"Alpha", kGuidA, Pattern(24, 20)));
  r.Append(Var(u"Gamma", kGuidA, Pattern(8, 5)));
  r.Append(Var(u"Epsilon", kGuidC, Pattern(64, 21)));
  Bytes image = r.Bytes();
  NvarStore rebuilt{};
  rebuilt.Begin = image.data();
  rebuilt.Size = image.size();
  rebuilt.Flags = STORE_NON_VOLATILE;
  rebuilt.RecordsOffset = kStoreRecordsOffset;
  rebuilt.Backend = &Env.Driver().MemoryBackend;
  NvarStoreOpen(&rebuilt);
  NvarStoreScan(&rebuilt);
  return CommitImage(Env.Driver(), Env.Driver().Stores->Nv, &rebuilt, false);
}

// "StdDefaults" with defaults for "Timeout" and "PK"; the store overrides
// both and holds "BootOrder" and "Own", which have none.
ImageBuilder DefaultsRecords() {
  ImageBuilder d(512);
  d.Append(Var(u"Timeout", kGlobalGuid, {5, 0}));
  d.Append(Var(u"PK", kGlobalGuid, {0xD}));
  ImageBuilder b(kArea, kStoreRecordsOffset);
  b.Append(Var(u"StdDefaults", kDefaultsGuid, d.Bytes()));
  b.Append(Var(u"Timeout", kGlobalGuid, {9, 0}));
  b.Append(Var(u"BootOrder", kGlobalGuid, {1, 0}));
  b.Append(Var(u"PK", kGlobalGuid, {0xE}));
  b.Append(Var(u"Own", kGuidA, Pattern(16, 7)));
  return b;
}

}  // namespace

std::vector<PowerFailScenario> PowerFailScenarios() {
  std::vector<PowerFailScenario> s;
  auto base = [](FlashStoreEnv& Env) { PlaceMainStore(Env, BaseRecords()); };
  auto full = [](FlashStoreEnv& Env) { PlaceMainStore(Env, FullRecords()); };

  // A new variable of a new vendor: GuidTable entry, body, signature.
  s.push_back({"create", WithBackup(true), base,
               [](FlashStoreEnv& Env) { return Env.Set(u"Delta", kGuidC, kNvBs, Pattern(30, 40)); },
               u"Delta", kGuidC});
  // Data-only record, its signature, the predecessor's Next link.
  s.push_back({"update", WithBackup(true), base,
               [](FlashStoreEnv& Env) { return Env.Set(u"Alpha", kGuidA, kNvBs, Pattern(24, 41)); },
               u"Alpha", kGuidA});
  // The first update of a variable with a single record that opens the
  // store: its own Next is the link.
  s.push_back({"update_store_first_record", WithBackup(true),
               [](FlashStoreEnv& Env) {
                 ImageBuilder b(kArea, kStoreRecordsOffset);
                 b.Append(Var(u"Solo", kGuidA, Pattern(16, 50)));
                 b.Append(Var(u"Beta", kGuidB, Pattern(40, 3)));
                 PlaceMainStore(Env, b);
               },
               [](FlashStoreEnv& Env) { return Env.Set(u"Solo", kGuidA, kNvBs, Pattern(16, 51)); },
               u"Solo", kGuidA});
  s.push_back({"append", WithBackup(true), base,
               [](FlashStoreEnv& Env) {
                 return Env.Set(u"Beta", kGuidB, kNvBs | EFI_VARIABLE_APPEND_WRITE,
                                Pattern(12, 42));
               },
               u"Beta", kGuidB});
  // One flags byte.
  s.push_back({"delete", WithBackup(true), base,
               [](FlashStoreEnv& Env) { return Env.Set(u"Beta", kGuidB, 0, {}); }, u"Beta",
               kGuidB});
  // The write does not fit: compacted copy into the idle area, switch.
  s.push_back({"reclaim", WithBackup(true), full,
               [](FlashStoreEnv& Env) { return Env.Set(u"Beta", kGuidB, kNvBs, Pattern(500, 43)); },
               u"Beta", kGuidB});
  // The same with one area: erased and refilled record by record.
  PowerFailScenario byCopy{"reclaim_single_area", WithBackup(false), full,
                           [](FlashStoreEnv& Env) {
                             return Env.Set(u"Beta", kGuidB, kNvBs, Pattern(500, 43));
                           },
                           u"Beta", kGuidB};
  byCopy.RefilledByCopy = true;
  s.push_back(byCopy);
  s.push_back({"commit", WithBackup(true), base, &CommitRebuilt, u"Alpha", kGuidA});
  // Start-up rebuild with defaults, erasing the superseded copy at the end.
  s.push_back({"rebuild_with_defaults", WithBackup(true),
               [](FlashStoreEnv& Env) { PlaceMainStore(Env, DefaultsRecords()); },
               [](FlashStoreEnv& Env) {
                 return RebuildWithDefaults(Env.Driver(), Env.Driver().Stores->Nv, false,
                                            REBUILD_KEEP_UNDEFAULTED | REBUILD_KEEP_PRESERVED |
                                                REBUILD_ERASE_SUPERSEDED);
               },
               u"Own", kGuidA});
  return s;
}

}  // namespace nvar::test
