// Reading-path benchmarks: FindVariable and GetVariable hits and misses,
// with and without the name cache, and a full GetNextVariableName
// enumeration, over a non-volatile store of 100, 1,000 or 5,000 variables
// and a small volatile store. Each service has its floor beside it, run on
// the same images with the same names in the same order:
// - a GetVariable hit: one probe of an open-addressed hash table over the
//   full name and GUID, then the copy of the data;
// - an enumeration: one walk over both stores copying every name.
//
// The images are laid out with the test fixture's byte-level builder the way
// a platform's store looks after some use: boot and driver options, setup
// blobs of several vendors, a few UCS-2 names, several vendor GUIDs,
// variables updated through data-only chains and deleted records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_vendors.h"
#include "host/host_smm.h"
#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/platform_guids.h"
#include "nvar/store_list.h"
#include "smm/read_hooks.h"
#include "store/name_cache.h"
#include "store/next_variable_name.h"
#include "store/read_variable.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "tests/fixture/image_builder.h"
#include "tools/image/flash_volume_format.h"

namespace nvar::bench {
namespace {

using fixture::ImageBuilder;
using fixture::RecordPlan;

// Vendor GUIDs of the images (EFI_GLOBAL_VARIABLE among them).
const EFI_GUID kVendors[] = {
    EFI_GLOBAL_VARIABLE,
    SETUP_VARIABLE_GUID,
    KOVBRX_SETUP_GUID,  // TSE
    kPlatformVendor,
    kMemoryVendor,
    kDriversVendor,
    EFI_IMAGE_SECURITY_DATABASE_GUID,
};
constexpr size_t kVendorCount = sizeof(kVendors) / sizeof(kVendors[0]);

struct Name {
  std::u16string text;
  EFI_GUID guid;
};

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string Hex4(const char* prefix, unsigned v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%s%04X", prefix, v & 0xFFFF);
  return Ascii(buf);
}

// The variables of a platform store of Count variables: a fixed set of
// well-known names, then boot and driver options and numbered vendor data.
std::vector<Name> PlatformNames(size_t Count) {
  const EFI_GUID& global = kVendors[0];
  std::vector<Name> names = {
      {u"Setup", kVendors[1]},          {u"PlatformLang", global},
      {u"PlatformLangCodes", global},   {u"Lang", global},
      {u"LangCodes", global},           {u"ConOut", global},
      {u"ConIn", global},               {u"ErrOut", global},
      {u"ConOutDev", global},           {u"ConInDev", global},
      {u"Timeout", global},             {u"BootOrder", global},
      {u"DriverOrder", global},         {u"BootCurrent", global},
      {u"AMITSESetup", kVendors[2]},    {u"IntelSetup", kVendors[1]},
      {u"MemoryConfig", kVendors[4]},   {u"SaSetup", kVendors[1]},
      {u"PchSetup", kVendors[1]},       {u"CpuSetup", kVendors[1]},
      {u"MeSetup", kVendors[1]},        {u"SecureBootSetup", kVendors[3]},
      {u"db", kVendors[6]},             {u"dbx", kVendors[6]},
      {u"KEK", global},                 {u"PK", global},
      {u"\u8A2D\u5B9A\u8CC7\u6599", kVendors[3]},          // UCS-2 name
      {u"Configura\u0163ie", kVendors[3]},                  // one unit above 0xFF
      {u"R\u00E9glagesAvanc\u00E9s", kVendors[2]},         // 0x80-0xFF: ASCII form
      {u"\u03A1\u03C5\u03B8\u03BC\u03AF\u03C3\u03B5\u03B9\u03C2", kVendors[4]},
  };
  if (names.size() > Count) names.resize(Count);
  unsigned boot = 0, driver = 0, memory = 0, data = 0;
  for (unsigned i = 0; names.size() < Count; ++i) {
    switch (i % 5) {
      case 0:
      case 1: names.push_back({Hex4("Boot", boot++), global}); break;
      case 2: names.push_back({Hex4("Driver", driver++), global}); break;
      case 3: names.push_back({Hex4("MemoryConfig", memory++), kVendors[4]}); break;
      default: names.push_back({Hex4("PlatformData", data), kVendors[3 + data % 3]}); ++data; break;
    }
  }
  return names;
}

std::vector<uint8_t> Payload(size_t i, size_t version) {
  // Boot options ~40-90 bytes, setup blobs larger, most others small.
  const size_t size = 8 + (i * 37 + version * 11) % 120;
  std::vector<uint8_t> data(size);
  for (size_t k = 0; k < size; ++k) data[k] = static_cast<uint8_t>(i + k + version);
  return data;
}

// The non-volatile image: every variable's first record in order, with
// every 25th variable also written once before, deleted and re-created, and
// every 7th variable updated one to three times afterwards (data-only
// records chained behind its first record, appended in update order).
// Up to 5,000 variables the image is sized by its count; beyond, it is the
// 8 MiB area of the largest store the tool creates.
std::vector<uint8_t> NonVolatileImage(const std::vector<Name>& Names) {
  ImageBuilder b(Names.size() <= 5000 ? Names.size() * 420 + 8192 : tool::kMaxAreaSize);
  for (size_t i = 0; i < kVendorCount; ++i) b.AddGuid(kVendors[i]);
  std::vector<size_t> newest(Names.size());
  for (size_t i = 0; i < Names.size(); ++i) {
    RecordPlan plan = fixture::Var(Names[i].text, Names[i].guid, Payload(i, 0));
    plan.Runtime = Names[i].guid.Data1 == EFI_GLOBAL_VARIABLE.Data1;
    if (i % 25 == 3) b.Delete(b.Append(plan));  // an older, deleted version
    newest[i] = b.Append(plan);
  }
  for (size_t round = 1; round <= 3; ++round) {
    for (size_t i = 0; i < Names.size(); ++i) {
      if (i % 7 != 0 || (i / 7) % 3 + 1 < round) continue;
      const size_t update = b.Append(fixture::Update(Payload(i, round)));
      b.Link(newest[i], update);
      newest[i] = update;
    }
  }
  return b.Bytes();
}

std::vector<uint8_t> VolatileImage(std::vector<Name>* Names) {
  ImageBuilder b(8192);
  for (unsigned i = 0; i < 20; ++i) {
    Name n{Hex4("VolatileState", i), kVendors[3 + i % 3]};
    if (i == 0) n = {u"BootNext", EFI_GLOBAL_VARIABLE};
    if (i == 1) n = {u"ConOutDev", EFI_GLOBAL_VARIABLE};  // shadowed by the NV copy
    b.Append(fixture::Var(n.text, n.guid, Payload(i, 5)));
    Names->push_back(n);
  }
  return b.Bytes();
}

// One driver over the two stores. Cached and Plain share the stores;
// Plain has no name cache (Driver.Cache = nullptr).
struct Environment {
  std::vector<uint8_t> nv;
  std::vector<uint8_t> vol;
  StoreList list{};
  DriverState cached{};
  DriverState plain{};
  std::vector<Name> hits;
  std::vector<Name> misses;
  std::vector<std::vector<CHAR16>> hitNames;   // zero-terminated copies
  std::vector<std::vector<CHAR16>> missNames;
};

host::HostSmm& Smm() {
  static host::HostSmm smm;  // one SMM table per process
  return smm;
}

void AddStore(StoreList& List, std::vector<uint8_t>& Image, uint8_t Flags) {
  NvarStore& s = List.Stores[List.Count++];
  s = NvarStore{};
  s.Begin = Image.data();
  s.Size = Image.size();
  s.Flags = Flags;
  NvarStoreOpen(&s);
  NvarStoreScan(&s);
}

std::vector<std::vector<CHAR16>> Terminated(const std::vector<Name>& Names) {
  std::vector<std::vector<CHAR16>> out;
  for (const Name& n : Names) {
    std::vector<CHAR16> s(n.text.begin(), n.text.end());
    s.push_back(0);
    out.push_back(std::move(s));
  }
  return out;
}

Environment& Env(size_t Count) {
  static std::map<size_t, std::unique_ptr<Environment>> built;
  std::unique_ptr<Environment>& slot = built[Count];
  if (slot) return *slot;
  slot = std::make_unique<Environment>();
  Environment& e = *slot;

  std::vector<Name> names = PlatformNames(Count);
  e.nv = NonVolatileImage(names);
  e.vol = VolatileImage(&names);
  AddStore(e.list, e.nv, STORE_NON_VOLATILE);
  AddStore(e.list, e.vol, 0);
  e.list.Nv = &e.list.Stores[0];
  e.list.Volatile = &e.list.Stores[1];

  for (DriverState* d : {&e.cached, &e.plain}) {
    d->Smst = Smm().Table();
    d->Stores = &e.list;
    d->GetVariableHooks = GetVariableHooks;
    d->GetNextVariableNameHooks = GetNextVariableNameHooks;
  }
  if (NameCacheCreate(e.cached) != EFI_SUCCESS) std::abort();
  e.plain.Cache = nullptr;

  // Lookups in a fixed shuffled order, so that neither the cache buckets
  // nor the store walk see names in the order they were written.
  std::mt19937 random(12345);
  e.hits = names;
  std::shuffle(e.hits.begin(), e.hits.end(), random);
  // Misses: names of the same shapes that are absent (option numbers past
  // the last one, a known name under another vendor, a one-letter change).
  for (size_t i = 0; i < e.hits.size(); ++i) {
    Name m = e.hits[i];
    switch (i % 3) {
      case 0: m.text = Hex4("Boot", 0xF000 + static_cast<unsigned>(i % 0xFFF)); break;
      case 1: m.guid = kVendors[(i + 1) % kVendorCount].Data1 == m.guid.Data1
                           ? kVendors[(i + 2) % kVendorCount]
                           : kVendors[(i + 1) % kVendorCount];
              break;
      default: m.text.back() = u'#'; break;
    }
    e.misses.push_back(m);
  }
  e.hitNames = Terminated(e.hits);
  e.missNames = Terminated(e.misses);

  // Every hit must be found and every miss missed, with and without cache
  // (without it, a sample of them: each walks the whole store).
  for (DriverState* d : {&e.cached, &e.plain}) {
    const size_t step = d == &e.plain && e.hits.size() > 5000 ? 97 : 1;
    for (size_t i = 0; i < e.hits.size(); i += step) {
      if (!FindVariable(*d, e.hitNames[i].data(), &e.hits[i].guid, nullptr, false)) std::abort();
      if (FindVariable(*d, e.missNames[i].data(), &e.misses[i].guid, nullptr, false)) {
        std::abort();
      }
    }
  }
  return e;
}

DriverState& Driver(Environment& e, const benchmark::State& state) {
  return state.range(1) != 0 ? e.cached : e.plain;
}

void FindLoop(benchmark::State& state, bool Hit) {
  Environment& e = Env(static_cast<size_t>(state.range(0)));
  DriverState& d = Driver(e, state);
  const std::vector<Name>& names = Hit ? e.hits : e.misses;
  const std::vector<std::vector<CHAR16>>& text = Hit ? e.hitNames : e.missNames;
  size_t i = 0;
  for (auto _ : state) {
    VariableLocation where;
    const bool found = FindVariable(d, text[i].data(), &names[i].guid, &where, false);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(where.Newest);
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void GetLoop(benchmark::State& state, bool Hit) {
  Environment& e = Env(static_cast<size_t>(state.range(0)));
  DriverState& d = Driver(e, state);
  const std::vector<Name>& names = Hit ? e.hits : e.misses;
  const std::vector<std::vector<CHAR16>>& text = Hit ? e.hitNames : e.missNames;
  uint8_t buffer[512];
  size_t i = 0;
  for (auto _ : state) {
    UINT32 attributes = 0;
    UINTN size = sizeof(buffer);
    const EFI_STATUS s = GetVariable(d, text[i].data(), &names[i].guid, &attributes, &size, buffer);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(buffer);
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_FindVariableHit(benchmark::State& state) { FindLoop(state, true); }
void BM_FindVariableMiss(benchmark::State& state) { FindLoop(state, false); }
void BM_GetVariableHit(benchmark::State& state) { GetLoop(state, true); }
void BM_GetVariableMiss(benchmark::State& state) { GetLoop(state, false); }

// One full enumeration per iteration; items are the names listed.
void BM_GetNextVariableNameAll(benchmark::State& state) {
  Environment& e = Env(static_cast<size_t>(state.range(0)));
  DriverState& d = e.plain;  // enumeration does not use the cache
  int64_t names = 0;
  for (auto _ : state) {
    CHAR16 name[256] = {0};
    EFI_GUID guid{};
    for (;;) {
      UINTN size = sizeof(name);
      if (GetNextVariableName(d, &size, name, &guid) != EFI_SUCCESS) break;
      ++names;
    }
    benchmark::DoNotOptimize(name);
  }
  state.SetItemsProcessed(names);
}

// The floor of a GetVariable hit: a table built once over the same names
// (full name and GUID, hash precomputed for the table only), probed with
// the query's hash computed per call, the name and GUID compared, the data
// copied.
struct FloorTable {
  struct Slot {
    uint64_t hash = 0;
    const CHAR16* name = nullptr;
    const EFI_GUID* guid = nullptr;
    const UINT8* data = nullptr;
    UINTN size = 0;
  };
  std::vector<Slot> slots;
  size_t mask = 0;
  static uint64_t Hash(const CHAR16* Name, const EFI_GUID& Guid) {
    uint64_t h = 1469598103934665603ull;
    for (const CHAR16* p = Name; *p != 0; ++p) h = (h ^ *p) * 1099511628211ull;
    uint64_t g[2];
    std::memcpy(g, &Guid, 16);
    h = (h ^ g[0]) * 1099511628211ull;
    return (h ^ g[1]) * 1099511628211ull;
  }
  static bool SameName(const CHAR16* A, const CHAR16* B) {
    while (*A != 0 && *A == *B) ++A, ++B;
    return *A == *B;
  }
  const Slot* Find(const CHAR16* Name, const EFI_GUID& Guid) const {
    const uint64_t h = Hash(Name, Guid);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.name == nullptr) return nullptr;
      if (s.hash == h && SameName(s.name, Name) && std::memcmp(s.guid, &Guid, 16) == 0) return &s;
    }
  }
};

FloorTable& Floor(Environment& e) {
  static std::map<Environment*, std::unique_ptr<FloorTable>> built;
  std::unique_ptr<FloorTable>& t = built[&e];
  if (t) return *t;
  t = std::make_unique<FloorTable>();
  size_t n = 16;
  while (n < 2 * e.hits.size()) n *= 2;
  t->slots.resize(n);
  t->mask = n - 1;
  for (size_t i = 0; i < e.hits.size(); ++i) {
    const CHAR16* name = e.hitNames[i].data();
    UINT32 attributes = 0;
    const UINT8* data = nullptr;
    UINTN size = 0;
    if (FindVariableData(e.plain, name, &e.hits[i].guid, &attributes, &data, &size) != EFI_SUCCESS) {
      std::abort();
    }
    const uint64_t h = FloorTable::Hash(name, e.hits[i].guid);
    size_t k = h & t->mask;
    while (t->slots[k].name != nullptr) k = (k + 1) & t->mask;
    t->slots[k] = {h, name, &e.hits[i].guid, data, size};
  }
  return *t;
}

void BM_FloorHashProbeAndCopy(benchmark::State& state) {
  Environment& e = Env(static_cast<size_t>(state.range(0)));
  const FloorTable& table = Floor(e);
  alignas(4096) static uint8_t buffer[512];
  size_t i = 0;
  for (auto _ : state) {
    const FloorTable::Slot* s = table.Find(e.hitNames[i].data(), e.hits[i].guid);
    if (s == nullptr) std::abort();
    std::memcpy(buffer, s->data, s->size);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    if (++i == e.hits.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The floor of an enumeration: one walk over both stores, copying every
// name (widened to UCS-2) and GUID.
void BM_FloorWalkCopyingNames(benchmark::State& state) {
  Environment& e = Env(static_cast<size_t>(state.range(0)));
  int64_t names = 0;
  for (auto _ : state) {
    CHAR16 name[256];
    EFI_GUID guid{};
    for (UINT32 k = 0; k < e.list.Count; ++k) {
      const NvarStore* store = &e.list.Stores[k];
      for (NvarRecord* r = NvarFirstVariable(store); r != nullptr; r = NvarNextVariable(r, store)) {
        UINTN characters = 0;
        if (!NvarMeasureName(r, &characters, nullptr)) continue;
        for (UINTN c = 0; c <= characters; ++c) name[c] = NvarNameUnit(r, c);
        std::memcpy(&guid, NvarRecordGuid(r, store), sizeof(guid));
        ++names;
      }
    }
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(guid);
  }
  state.SetItemsProcessed(names);
}

void CacheArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"vars", "cache"});
  for (int64_t vars : {100, 1000, 5000, 20000, 50000}) {
    for (int64_t cache : {0, 1}) b->Args({vars, cache});
  }
}

void VarArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("vars")->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000);
}

BENCHMARK(BM_FindVariableHit)->Apply(CacheArgs);
BENCHMARK(BM_FindVariableMiss)->Apply(CacheArgs);
BENCHMARK(BM_GetVariableHit)->Apply(CacheArgs);
BENCHMARK(BM_GetVariableMiss)->Apply(CacheArgs);
BENCHMARK(BM_FloorHashProbeAndCopy)->Apply(VarArgs);
BENCHMARK(BM_GetNextVariableNameAll)->Apply(VarArgs);
BENCHMARK(BM_FloorWalkCopyingNames)->Apply(VarArgs);

}  // namespace
}  // namespace nvar::bench

BENCHMARK_MAIN();
