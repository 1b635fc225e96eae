// libFuzzer target: arbitrary store images through the whole reading path.
//
// The input (format in store_fuzz_input.h) is split into 1 to 4 store
// images, each copied into a heap block of exactly its size, so that
// AddressSanitizer reports any byte read outside an image. The stores are
// opened (and scanned when asked), the embedded defaults stores are opened
// from them on request, and every store is walked record by record and
// variable by variable. The names found are then enumerated and looked up
// with FindVariable, FindVariableData and GetVariable, first without and
// then with the name cache; the answers must be identical.
//
// Besides the sanitizers, the target traps on broken guarantees of the
// reading path: descriptors that point outside their image, walked records
// that are not valid or reach past Free, data that lies outside its record,
// a variable that does not match its own name, and answers that depend on
// the name cache.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/store/store_fuzz_input.h"
#include "nvar/auth_info.h"
#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/pi_smm.h"
#include "nvar/store_list.h"
#include "smm/read_hooks.h"
#include "store/name_cache.h"
#include "store/next_variable_name.h"
#include "store/nvar_record.h"
#include "store/read_variable.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"

namespace nvar::fuzz {
namespace {

// A broken guarantee is a crash for libFuzzer.
inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// [p, p + length) lies inside [base, base + size).
bool Inside(const void* base, uint64_t size, const void* p, uint64_t length) {
  const uintptr_t b = Addr(base);
  const uintptr_t q = Addr(p);
  return q >= b && q - b <= size && length <= size - (q - b);
}

// ---------------------------------------------------------------------------
// SMM pool for the name cache: plain malloc/free.

EFI_STATUS FuzzAllocatePool(EFI_MEMORY_TYPE, UINTN Size, void** Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS FuzzFreePool(void* Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_SMM_SYSTEM_TABLE2 MakeSmst() {
  EFI_SMM_SYSTEM_TABLE2 table{};
  table.SmmAllocatePool = FuzzAllocatePool;
  table.SmmFreePool = FuzzFreePool;
  return table;
}

const EFI_SMM_SYSTEM_TABLE2 kSmst = MakeSmst();

// ---------------------------------------------------------------------------
// Answers are logged into a byte transcript; the runs with and without the
// cache must produce the same one.

struct Transcript {
  std::vector<uint8_t> bytes;

  void Put(uint64_t v) { PutBytes(&v, sizeof(v)); }
  void PutPtr(const void* p) { Put(Addr(p)); }
  void PutBytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
};

struct Query {
  std::u16string name;
  EFI_GUID guid;
};

bool operator<(const Query& a, const Query& b) {
  if (a.name != b.name) return a.name < b.name;
  return std::memcmp(&a.guid, &b.guid, sizeof(EFI_GUID)) < 0;
}

constexpr size_t kMaxBaseQueries = 64;
constexpr size_t kMutatedBases = 16;
constexpr size_t kMaxNameUnits = 256;  // longer names are looked up truncated
constexpr size_t kEnumerationBound = 4096;
constexpr size_t kNameBufferBytes = 1024;
constexpr size_t kSearchedPerStore = 16;
// Queries times variables per run; keeps large stores fast to fuzz.
constexpr size_t kLookupBudget = 600;
constexpr size_t kLargeBuffer = 0x10000;  // above any record's data

class Harness {
 public:
  explicit Harness(uint8_t Options) : options_(Options) {
    driver_.Smst = &kSmst;
    driver_.Stores = &list_;
    driver_.Cache = nullptr;
    driver_.Flags.AtRuntime = (Options & kOptAtRuntime) != 0;
    driver_.GetVariableHooks = GetVariableHooks;
    driver_.GetNextVariableNameHooks = GetNextVariableNameHooks;
    large_.reset(new uint8_t[kLargeBuffer]);
    trapEndless_ = std::getenv("NVAR_FUZZ_TRAP_ENDLESS_ENUMERATION") != nullptr;
  }

  ~Harness() { NameCacheDestroy(driver_); }

  // Copies Bytes into a block of exactly their size and opens a store on it.
  NvarStore OpenImage(const uint8_t* Bytes, size_t Size, uint8_t Flags, uint16_t RecordsOffset) {
    images_.emplace_back(new uint8_t[Size]);
    if (Size != 0) std::memcpy(images_.back().get(), Bytes, Size);
    NvarStore s{};
    s.Begin = images_.back().get();
    s.Size = Size;
    s.Flags = Flags & kStoreFlagsMask;
    s.RecordsOffset = RecordsOffset;
    s.Backend = nullptr;
    NvarStoreOpen(&s);
    CheckDescriptor(s);
    if (Flags & kStoreScan) {
      NvarStoreScan(&s);
      CheckDescriptor(s);
    }
    return s;
  }

  // Opens the defaults store embedded in variable Name of Host.
  bool OpenEmbedded(const CHAR16* Name, const NvarStore& Host, NvarStore* Out) {
    NvarStore e{};
    if (OpenEmbeddedStore(Name, &Host, &e) == nullptr) return false;
    Check(e.Flags == STORE_DEFAULTS_FLAGS && e.Backend == nullptr && e.RecordsOffset == 0);
    Check(e.Size != 0 && Inside(Host.Begin, Host.Size, e.Begin, e.Size));
    CheckDescriptor(e);
    if ((options_ & kOptEmbeddedInPlace) == 0) {
      // The same image in a block of its own: opening must not depend on
      // bytes outside the embedded image, so the descriptor lands at the
      // same offsets.
      NvarStore r = OpenImage(e.Begin, e.Size, 0, 0);
      r.Flags = STORE_DEFAULTS_FLAGS;
      NvarStoreOpen(&r);
      CheckDescriptor(r);
      Check(Addr(r.First) - Addr(r.Begin) == Addr(e.First) - Addr(e.Begin));
      Check(Addr(r.Free) - Addr(r.Begin) == Addr(e.Free) - Addr(e.Begin));
      e = r;
    }
    *Out = e;
    return true;
  }

  void SetStores(const std::vector<NvarStore>& Stores) {
    list_.Count = 0;
    for (const NvarStore& s : Stores) {
      if (list_.Count >= kStoreListCapacity) break;
      list_.Stores[list_.Count++] = s;
    }
    list_.EnumState = 0;
  }

  void Run() {
    AddFixedQueries();
    for (UINT32 i = 0; i < list_.Count; ++i) WalkStore(i);
    EnumerateEachStore();
    Enumerate(kNameBufferBytes);
    if (options_ & kOptSmallNameBuffers) Enumerate(2);
    BuildQueries();
    ContinueEnumerationFromQueries();
    // Lookups without a cache walk the stores: a large store gets fewer.
    const size_t limit = std::max<size_t>(8, kLookupBudget / (variables_ + 1));
    if (queries_.size() > limit) queries_.resize(limit);

    std::vector<Transcript> walked(queries_.size());
    for (size_t i = 0; i < queries_.size(); ++i) Lookup(queries_[i], walked[i]);

    if (NameCacheCreate(driver_) != EFI_SUCCESS) return;
    // The second round goes through the newest records the nodes remember.
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < queries_.size(); ++i) {
        Transcript cached;
        Lookup(queries_[i], cached);
        if (cached.bytes != walked[i].bytes) {
          Explain(queries_[i], walked[i], cached);
          __builtin_trap();
        }
      }
    }
    NameCacheDestroy(driver_);
    Check(driver_.Cache == nullptr);
  }

 private:
  static void CheckDescriptor(const NvarStore& s) {
    const uint8_t* end = s.Begin + s.Size;
    Check(Addr(s.First) >= Addr(s.Begin) && Addr(s.First) <= Addr(end));
    Check(Addr(s.Free) >= Addr(s.First) && Addr(s.Free) <= Addr(end));
    Check(s.GuidCount >= 0 && static_cast<size_t>(s.GuidCount) <= kGuidTableMaxEntries);
    Check(Addr(s.GuidTop) == (s.Size >= kGuidSize ? Addr(end) - kGuidSize : Addr(s.Begin)));
    Check(s.LastReturned == nullptr);
  }

  // A record handed out by walking: valid, inside the records area.
  static void CheckWalked(const NvarRecord* r, const NvarStore& s) {
    Check(NvarIsValid(r, &s));
    Check(Addr(r) >= Addr(s.Begin) && Addr(r) < Addr(s.Free));
    Check(NvarSize(r) <= Addr(s.Free) - Addr(r));
  }

  void AddQuery(std::u16string Name, const EFI_GUID& Guid) {
    if (Name.size() > kMaxNameUnits) Name.resize(kMaxNameUnits);
    if (bases_.size() >= kMaxBaseQueries) return;
    bases_.insert(Query{std::move(Name), Guid});
  }

  void WalkStore(UINT32 Index) {
    NvarStore& s = list_.Stores[Index];
    // Every record, valid or skipped.
    const size_t bound = s.Size / kNvarMinSize + 2;
    size_t steps = 0;
    const NvarRecord* previous = nullptr;
    for (NvarRecord* r = NvarIsValid(s.First, &s) ? s.First : NvarNextRecord(s.First, &s);
         r != nullptr; r = NvarNextRecord(r, &s)) {
      Check(++steps <= bound);
      CheckWalked(r, s);
      Check(previous == nullptr || Addr(r) > Addr(previous));
      previous = r;
      Check(NvarChecksum(r) == 0 || (NvarFlags(r) & NVAR_LIVE) == 0);
      const UINTN ext = NvarExtensionSize(r);
      Check(ext == 0 || (ext >= kNvarExtMinSize && ext <= NvarSize(r) - kNvarHeaderSize));
    }

    // Every variable.
    steps = 0;
    previous = nullptr;
    for (NvarRecord* v = NvarFirstVariable(&s); v != nullptr; v = NvarNextVariable(v, &s)) {
      Check(++steps <= bound);
      ++variables_;
      CheckWalked(v, s);
      Check(previous == nullptr || Addr(v) > Addr(previous));
      previous = v;
      const UINT8 flags = NvarFlags(v);
      Check((flags & NVAR_LIVE) != 0 && (flags & NVAR_DATA_ONLY) == 0);
      CheckVariable(v, s, steps <= kSearchedPerStore);
    }
  }

  // Search: also look the variable up in its store (a walk per variable, so
  // only for the first ones of a large store).
  void CheckVariable(NvarRecord* v, NvarStore& s, bool Search) {
    NvarRecord* newest = NvarNewest(v, &s);
    Check(newest != nullptr && Addr(newest) >= Addr(v));
    CheckWalked(newest, s);

    UINT32 attributes = 0;
    Check(NvarAttributes(v, &s, &attributes) == EFI_SUCCESS);
    AuthInfo info{};
    NvarReadAuthInfo(v, &s, &info);
    UINTN ignored = 0;
    Check(NvarDataOf(v, ~static_cast<UINTN>(0), &s, &ignored) == nullptr ||
          (NvarFlags(newest) & NVAR_DATA_ONLY) != 0);

    UINTN characters = 0;
    UINTN nameSize = 0;
    const bool named = NvarMeasureName(v, &characters, &nameSize);
    const UINT8* guid = NvarRecordGuid(v, &s);
    if (guid != nullptr) Check(Inside(s.Begin, s.Size, guid, kGuidSize));
    if (!named) return;
    Check(nameSize <= NvarNameRoom(v));

    UINTN dataSize = 0;
    const UINT8* data = NvarDataOf(v, nameSize, &s, &dataSize);
    if (data != nullptr) Check(Inside(newest, NvarSize(newest), data, dataSize));

    std::u16string name;
    for (UINTN k = 0; k < characters; ++k) name.push_back(NvarNameUnit(v, k));
    Check(NvarNameUnit(v, characters) == 0);
    if (guid == nullptr) return;
    Check(NvarSameVariable(v, &s, v, &s));
    if (!Search) return;

    EFI_GUID vendor;
    std::memcpy(&vendor, guid, sizeof(vendor));
    std::vector<CHAR16> exact(name.size() + 1, 0);
    std::copy(name.begin(), name.end(), exact.begin());
    UINTN matched = 0;
    Check(NvarMatchName(v, exact.data(), &vendor, &s, &matched) && matched == nameSize);
    NvarRecord* first = NvarFindInStore(exact.data(), &vendor, &s, &matched);
    Check(first != nullptr && Addr(first) <= Addr(v));

    // The store-level read of that name.
    UINT32 storeAttributes = 0;
    UINTN size = kLargeBuffer;
    NvarRecord* found = nullptr;
    const EFI_STATUS status = GetVariableFromStore(exact.data(), &vendor, &storeAttributes, &size,
                                                   large_.get(), &s, &found);
    Check(found == first);
    Check(status == EFI_SUCCESS || status == EFI_ABORTED);

    AddQuery(name, vendor);
  }

  // Enumerates from the empty name with a name buffer of Initial bytes that
  // grows as EFI_BUFFER_TOO_SMALL asks; every buffer is exactly as large as
  // the size passed with it. Names it returns become queries.
  void Enumerate(UINTN Initial) {
    for (UINT32 i = 0; i < list_.Count; ++i) list_.Stores[i].LastReturned = nullptr;
    std::vector<CHAR16> name(1, 0);  // terminator included
    EFI_GUID guid{};
    size_t units = Initial / 2 > 0 ? Initial / 2 : 1;
    for (size_t calls = 0;; ++calls) {
      // An enumeration that does not end is reported only when asked for:
      // GetNextVariableName has no duty to detect cycles in damaged images.
      if (calls == kEnumerationBound) {
        Check(!trapEndless_);
        return;
      }
      std::vector<CHAR16> buffer(std::max(units, name.size()), 0xFFFF);
      std::copy(name.begin(), name.end(), buffer.begin());
      UINTN size = buffer.size() * 2;
      const EFI_STATUS status = GetNextVariableName(driver_, &size, buffer.data(), &guid);
      if (status == EFI_BUFFER_TOO_SMALL) {
        Check(size > buffer.size() * 2);
        // The caller's name is left as it was.
        Check(std::equal(name.begin(), name.end(), buffer.begin()));
        units = (size + 1) / 2;
        continue;
      }
      if (status != EFI_SUCCESS) return;
      Check(size >= 2 && size % 2 == 0 && size <= buffer.size() * 2);
      Check(buffer[size / 2 - 1] == 0);
      name.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size / 2));
      // A variable with an empty name is listed like any other, but passing
      // its name back starts the enumeration over: stop there.
      if (name.size() == 1) return;
      // A listed variable is found by lookup.
      if (calls < kSearchedPerStore) Check(FindVariable(driver_, name.data(), &guid, nullptr, false));
      AddQuery(std::u16string(name.begin(), name.end() - 1), guid);
    }
  }

  // Enumeration of each store on its own.
  void EnumerateEachStore() {
    for (UINT32 i = 0; i < list_.Count; ++i) {
      NvarStore& s = list_.Stores[i];
      s.LastReturned = nullptr;
      std::vector<CHAR16> name(1, 0);
      EFI_GUID guid{};
      for (size_t calls = 0; calls < kEnumerationBound; ++calls) {
        std::vector<CHAR16> buffer(std::max<size_t>(kMaxNameUnits, name.size()), 0);
        std::copy(name.begin(), name.end(), buffer.begin());
        UINTN size = buffer.size() * 2;
        const EFI_STATUS status = NextNameInStore(&size, buffer.data(), &guid, &s);
        if (status != EFI_SUCCESS) break;
        Check(size >= 2 && size <= buffer.size() * 2 && buffer[size / 2 - 1] == 0);
        Check(s.LastReturned != nullptr);
        CheckWalked(s.LastReturned, s);
        name.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size / 2));
        if (name.size() == 1) break;  // an empty name starts over
      }
      s.LastReturned = nullptr;
    }
  }

  void AddFixedQueries() {
    const EFI_GUID zero{};
    EFI_GUID erased;
    std::memset(&erased, 0xFF, sizeof(erased));
    AddQuery(u"StdDefaults", DefaultsVendorGuid);
    AddQuery(u"MfgDefaults", DefaultsVendorGuid);
    AddQuery(u"Setup", EFI_GLOBAL_VARIABLE);
    AddQuery(u"Boot0000", EFI_GLOBAL_VARIABLE);
    AddQuery(u"PlatformLang", EFI_GLOBAL_VARIABLE);
    AddQuery(u"", EFI_GLOBAL_VARIABLE);
    AddQuery(u"A", zero);
    AddQuery(u"Setup", erased);
  }

  // The bases, and for the first few a near miss of each kind: another
  // GUID, one character less, one more, the first letter's case flipped.
  void BuildQueries() {
    size_t n = 0;
    for (const Query& q : bases_) {
      queries_.push_back(q);
      if (n++ >= kMutatedBases) continue;
      Query g = q;
      g.guid.Data4[7] ^= 0x01;
      queries_.push_back(g);
      if (!q.name.empty()) {
        queries_.push_back(Query{q.name.substr(0, q.name.size() - 1), q.guid});
        const CHAR16 first = q.name[0];
        if ((first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z')) {
          Query c = q;
          c.name[0] = static_cast<CHAR16>(first ^ 0x20);
          queries_.push_back(c);
        }
      }
      queries_.push_back(Query{q.name + u"x", q.guid});
    }
  }

  // GetNextVariableName from a given name, with a buffer exactly as large
  // as that name: nothing past its terminator may be read or written.
  void ContinueEnumerationFromQueries() {
    size_t n = 0;
    for (const Query& q : queries_) {
      if (n++ >= kMutatedBases) break;
      std::vector<CHAR16> buffer(q.name.begin(), q.name.end());
      buffer.push_back(0);
      UINTN size = buffer.size() * 2;
      EFI_GUID guid = q.guid;
      const EFI_STATUS status = GetNextVariableName(driver_, &size, buffer.data(), &guid);
      if (status == EFI_SUCCESS) Check(size <= buffer.size() * 2 && buffer[size / 2 - 1] == 0);
      // One byte short: the terminator no longer fits.
      std::vector<CHAR16> shorter(q.name.begin(), q.name.end());
      shorter.push_back(0);
      size = shorter.size() * 2 - 1;
      guid = q.guid;
      Check(GetNextVariableName(driver_, &size, shorter.data(), &guid) == EFI_INVALID_PARAMETER);
    }
  }

  // With NVAR_FUZZ_EXPLAIN set, a mismatch prints the query and both
  // transcripts as 64-bit words (see Lookup for their order).
  static void Explain(const Query& q, const Transcript& walked, const Transcript& cached) {
    if (std::getenv("NVAR_FUZZ_EXPLAIN") == nullptr) return;
    std::fprintf(stderr, "cache mismatch for name");
    for (CHAR16 c : q.name) std::fprintf(stderr, " %04X", static_cast<unsigned>(c));
    std::fprintf(stderr, " guid");
    const uint8_t* g = reinterpret_cast<const uint8_t*>(&q.guid);
    for (size_t i = 0; i < sizeof(EFI_GUID); ++i) std::fprintf(stderr, " %02X", g[i]);
    std::fprintf(stderr, "\n");
    const size_t n = std::max(walked.bytes.size(), cached.bytes.size());
    for (size_t at = 0; at < n; at += 8) {
      uint64_t a = 0, b = 0;
      if (at + 8 <= walked.bytes.size()) std::memcpy(&a, &walked.bytes[at], 8);
      if (at + 8 <= cached.bytes.size()) std::memcpy(&b, &cached.bytes[at], 8);
      std::fprintf(stderr, "%3zu %016llX %016llX%s\n", at / 8, static_cast<unsigned long long>(a),
                   static_cast<unsigned long long>(b), a == b ? "" : "  <--");
    }
  }

  void LogLocation(const VariableLocation& l, Transcript& t) {
    t.Put(l.NameSize);
    t.PutPtr(l.First);
    t.PutPtr(l.Newest);
    t.PutPtr(l.Store);
    t.PutPtr(l.WritableFirst);
    t.PutPtr(l.WritableNewest);
    t.PutPtr(l.WritableStore);
  }

  bool InList(const NvarStore* s) const {
    return Addr(s) >= Addr(&list_.Stores[0]) && Addr(s) < Addr(&list_.Stores[list_.Count]) &&
           (Addr(s) - Addr(&list_.Stores[0])) % sizeof(NvarStore) == 0;
  }

  void CheckFound(NvarRecord* First, NvarRecord* Newest, const NvarStore* Store) {
    Check(InList(Store));
    CheckWalked(First, *Store);
    Check(Newest != nullptr);
    CheckWalked(Newest, *Store);
  }

  // One query through every lookup entry; the answers go into T.
  void Lookup(const Query& q, Transcript& t) {
    // The name in a block of exactly its length plus the terminator.
    std::vector<CHAR16> name(q.name.begin(), q.name.end());
    name.push_back(0);
    const CHAR16* n = name.data();
    const EFI_GUID* g = &q.guid;

    VariableLocation visible{};
    const bool found = FindVariable(driver_, n, g, &visible, false);
    t.Put(found);
    LogLocation(visible, t);
    if (found) CheckFound(visible.First, visible.Newest, visible.Store);

    VariableLocation both{};
    const bool foundBoth = FindVariable(driver_, n, g, &both, true);
    Check(foundBoth == found);
    LogLocation(both, t);
    if (found) {
      Check(both.First == visible.First && both.Store == visible.Store);
      if (both.WritableFirst != nullptr) {
        CheckFound(both.WritableFirst, both.WritableNewest, both.WritableStore);
        Check((both.WritableStore->Flags & STORE_DEFAULTS) == 0);
      }
    }
    Check(FindVariable(driver_, n, g, nullptr, true) == found);

    UINT32 attributes = 0;
    const UINT8* data = nullptr;
    UINTN dataSize = 0;
    EFI_STATUS status = FindVariableData(driver_, n, g, &attributes, &data, &dataSize);
    t.Put(status);
    t.Put(attributes);
    t.PutPtr(data);
    t.Put(dataSize);
    if (status == EFI_SUCCESS) {
      Check(Inside(visible.Newest, NvarSize(visible.Newest), data, dataSize));
    }

    // Size query: no buffer at all.
    attributes = 0;
    UINTN size = 0;
    status = GetVariable(driver_, n, g, &attributes, &size, nullptr);
    t.Put(status);
    t.Put(attributes);
    t.Put(size);
    const UINTN needed = size;

    // A 4-byte buffer, then one of exactly the needed size, then a large one.
    ReadInto(n, g, 4, t);
    if (status == EFI_BUFFER_TOO_SMALL && needed <= kLargeBuffer) ReadInto(n, g, needed, t);
    size = kLargeBuffer;
    status = GetVariable(driver_, n, g, nullptr, &size, large_.get());
    t.Put(status);
    t.Put(size);
    if (status == EFI_SUCCESS) t.PutBytes(large_.get(), size);
  }

  void ReadInto(const CHAR16* Name, const EFI_GUID* Guid, UINTN Room, Transcript& t) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[Room == 0 ? 1 : Room]);
    UINT32 attributes = 0;
    UINTN size = Room;
    const EFI_STATUS status = GetVariable(driver_, Name, Guid, &attributes, &size, buffer.get());
    t.Put(status);
    t.Put(attributes);
    t.Put(size);
    if (status == EFI_SUCCESS) {
      Check(size <= Room);
      t.PutBytes(buffer.get(), size);
    }
  }

  uint8_t options_;
  StoreList list_{};
  DriverState driver_{};
  std::vector<std::unique_ptr<uint8_t[]>> images_;
  std::unique_ptr<uint8_t[]> large_;
  std::set<Query> bases_;
  std::vector<Query> queries_;
  size_t variables_ = 0;  // in all stores
  bool trapEndless_ = false;
};

}  // namespace
}  // namespace nvar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace nvar;
  using namespace nvar::fuzz;
  if (Size < 1) return 0;
  const uint8_t options = Data[0];
  const size_t count = (options & kOptStoreCountMask) + 1;
  const size_t header = 1 + kStoreHeaderSize * count;
  if (Size < header) return 0;

  Harness harness(options);
  std::vector<NvarStore> images;
  size_t at = header;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* h = Data + 1 + kStoreHeaderSize * i;
    const uint8_t flags = h[0];
    const uint16_t recordsOffset = static_cast<uint16_t>(h[1] | (h[2] << 8));
    const size_t left = Size - at;
    size_t length = i + 1 == count ? left : static_cast<size_t>(h[3] | (h[4] << 8));
    if (length > left) length = left;
    images.push_back(harness.OpenImage(Data + at, length, flags, recordsOffset));
    at += length;
  }

  std::vector<NvarStore> embedded;
  for (const NvarStore& host : images) {
    NvarStore e{};
    if ((options & kOptMfgDefaults) && harness.OpenEmbedded(u"MfgDefaults", host, &e)) {
      embedded.push_back(e);
    }
    if ((options & kOptStdDefaults) && harness.OpenEmbedded(u"StdDefaults", host, &e)) {
      embedded.push_back(e);
    }
  }

  std::vector<NvarStore> order;
  if (options & kOptDefaultsFirst) order = embedded;
  order.insert(order.end(), images.begin(), images.end());
  if (!(options & kOptDefaultsFirst)) order.insert(order.end(), embedded.begin(), embedded.end());
  harness.SetStores(order);
  harness.Run();
  return 0;
}
