#include "tests/write/flash_store_env.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "host/host_smm.h"
#include "host/status_code_recorder.h"
#include "nvar/variable_attributes.h"
#include "smm/driver_assembly.h"
#include "store/name_cache.h"
#include "store/next_variable_name.h"
#include "store/read_variable.h"
#include "store/store_ops.h"
#include "tests/write/backend_flash_fixture.h"
#include "write/flash_backend.h"
#include "write/memory_backend.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"
#include "write/set_variable_core.h"

namespace nvar::test {
namespace {

// The log of the one live environment and the flash table it wraps.
struct OpLog {
  FlashStoreEnv* Owner = nullptr;
  FlashAccess Original{};
  bool Enabled = false;
  std::vector<FlashOp> Ops;
};
OpLog gLog;

EFI_STATUS LoggedErase(UINTN Address, UINTN Length) {
  // The original runs first so that the entry carries its real status. Failed operations are
  // logged too, and readers of the log filter on Status.
  const EFI_STATUS status = gLog.Original.Erase(Address, Length);
  if (gLog.Enabled) gLog.Ops.push_back(FlashOp{true, Address, Length, {}, status});
  return status;
}

EFI_STATUS LoggedWrite(UINTN Address, UINTN Length, const void* Buffer) {
  const EFI_STATUS status = gLog.Original.Write(Address, Length, Buffer);
  if (gLog.Enabled) {
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    // The bytes are copied because the buffer belongs to the caller. The min keeps a one-byte
    // write from being read past its end.
    Bytes head(bytes, bytes + std::min<UINTN>(Length, 4));
    gLog.Ops.push_back(FlashOp{false, Address, Length, std::move(head), status});
  }
  return status;
}

std::string Hex(const Bytes& B) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < B.size() && i < 16; ++i) {
    std::snprintf(buf, sizeof(buf), "%02X", B[i]);
    out += buf;
  }
  if (B.size() > 16) out += "...";
  return out;
}

}  // namespace

bool VarValue::operator==(const VarValue& Other) const {
  return Name == Other.Name && GuidEqual(&Guid, &Other.Guid) && Attributes == Other.Attributes &&
         Data == Other.Data;
}

std::string Describe(const Snapshot& S) {
  std::string out = "{";
  for (const VarValue& v : S) {
    out += " " + std::string(v.Name.begin(), v.Name.end());
    char buf[48];
    std::snprintf(buf, sizeof(buf), "(%08X,a=%X,%zu:", v.Guid.Data1, v.Attributes, v.Data.size());
    out += buf + Hex(v.Data) + ")";
  }
  return out + " }";
}

Bytes StoreArea(const fixture::ImageBuilder& Records, uint8_t StoredState) {
  Bytes area = Records.Bytes();
  const Bytes header = BuildArea(AreaPlan{.Size = area.size(), .StoredState = StoredState});
  std::copy_n(header.begin(), kStoreRecordsOffset, area.begin());
  return area;
}

// Everything one boot of the driver owns.
struct FlashStoreEnv::BootState {
  // This body runs before the members are destroyed, so the host table and the store list that
  // driver points to still exist during the release.
  ~BootState() {
    NameCacheDestroy(driver);
    ScratchPoolDestroy(driver);
  }
  host::HostSmm smm;
  host::StatusCodeRecorder statusCodes;
  StoreList list{};
  DriverState driver{};
  Bytes image;
  Bytes volatileImage;
};

FlashStoreEnv::FlashStoreEnv(FlashStoreOptions Options)
    : flash((Options.Backup ? 2 : 1) * Options.AreaSize, kBase, Options.BlockSize),
      access(flash),
      options_(Options) {
  // The check comes before gLog is touched, and a throwing constructor runs no destructor, so a
  // rejected second environment leaves the first one's log intact.
  if (gLog.Owner != nullptr) throw std::logic_error("FlashStoreEnv: one at a time");
  gLog = OpLog{};
  gLog.Owner = this;
  // The originals must be saved before the entries are replaced, or the wrappers would call
  // themselves.
  gLog.Original = *access.Table();
  access.Table()->Erase = &LoggedErase;
  access.Table()->Write = &LoggedWrite;
}

FlashStoreEnv::~FlashStoreEnv() {
  // The driver goes first, while the originals that the wrappers call are still in gLog.
  boot_.reset();
  gLog = OpLog{};
}

Bytes FlashStoreEnv::Content() const {
  auto c = flash.Content();
  return Bytes(c.begin(), c.end());
}

void FlashStoreEnv::Restore(const Bytes& Content) {
  // An earlier cut may have left the part without power. The driver state of the last boot is not
  // touched and may no longer match flash, so Boot has to follow.
  flash.PowerOn();
  flash.Place(0, Content);
  flash.ResetCounters();
}

EFI_STATUS FlashStoreEnv::Boot() {
  flash.PowerOn();
  boot_.reset();
  boot_ = std::make_unique<BootState>();
  BootState& b = *boot_;
  DriverState& d = b.driver;
  d.Smst = b.smm.Table();
  d.Stores = &b.list;
  d.StatusCodes = b.statusCodes.Service();
  AssembleDriverParts(d);
  MemoryBackendInit(&d.MemoryBackend, &d);
  FlashBackendInit(&d.Flash, &d, access.Table(), MainAddress(), BackupAddress());
  b.list.Layout = options_.Layout;

  b.image.assign(options_.AreaSize, 0xFF);
  UINT32 recordsOffset = 0;
  const EFI_STATUS loaded =
      d.Flash.Ops.Reload(&d.Flash.Ops, b.image.data(), b.image.size(), false, &recordsOffset);
  if (EFI_ERROR(loaded)) return loaded;

  NvarStore nv{};
  nv.Begin = b.image.data();
  nv.Size = b.image.size();
  nv.Flags = STORE_NON_VOLATILE;
  nv.RecordsOffset = recordsOffset;
  nv.Backend = &d.Flash.Ops;
  NvarStoreOpen(&nv);
  NvarStoreScan(&nv);
  RegisterNonVolatileStores(d, &nv);

  b.volatileImage.assign(options_.VolatileSize, 0xFF);
  NvarStore& vol = b.list.Stores[b.list.Count++];
  vol = NvarStore{};
  vol.Begin = b.volatileImage.data();
  vol.Size = b.volatileImage.size();
  vol.Backend = &d.MemoryBackend;
  NvarStoreOpen(&vol);
  b.list.Volatile = &vol;

  d.CacheNodeLimit = options_.CacheNodeLimit;
  if (ScratchPoolCreate(d, std::max(options_.AreaSize, options_.VolatileSize)) != EFI_SUCCESS ||
      NameCacheCreate(d) != EFI_SUCCESS) {
    throw std::runtime_error("FlashStoreEnv: no scratch pool or name cache");
  }
  return loaded;
}

DriverState& FlashStoreEnv::Driver() {
  if (!boot_) throw std::logic_error("FlashStoreEnv: not booted");
  return boot_->driver;
}

NvarStore& FlashStoreEnv::Nv() {
  if (Driver().Stores->Nv == nullptr) throw std::logic_error("FlashStoreEnv: no store");
  return *Driver().Stores->Nv;
}

Bytes FlashStoreEnv::Image() {
  Driver();
  return boot_->image;
}

Bytes FlashStoreEnv::MainAreaContent() {
  // MainArea is an absolute address and may name either area. With the defaults, a main area at
  // kBase + 8192 gives offset 8192 and copies bytes 8192 to 16383.
  const UINTN offset = Driver().Flash.MainArea - kBase;
  auto c = flash.Content();
  return Bytes(c.begin() + static_cast<ptrdiff_t>(offset),
               c.begin() + static_cast<ptrdiff_t>(offset + options_.AreaSize));
}

EFI_STATUS FlashStoreEnv::Set(const std::u16string& Name, const EFI_GUID& Guid,
                              uint32_t Attributes, const Bytes& Data) {
  return SetVariableCore(Driver(), Name.c_str(), &Guid, Attributes, Data.size(),
                         Data.empty() ? nullptr : Data.data());
}

Bytes FlashStoreEnv::Get(const std::u16string& Name, const EFI_GUID& Guid, EFI_STATUS* Status,
                         uint32_t* Attributes) {
  // The first call passes no buffer and learns the size, the second fetches the data. Any other
  // first status is final and leaves the result empty.
  UINTN size = 0;
  EFI_STATUS s = ReadVariable(Driver(), Name.c_str(), &Guid, Attributes, &size, nullptr);
  Bytes out;
  if (s == EFI_BUFFER_TOO_SMALL) {
    out.resize(size);
    s = ReadVariable(Driver(), Name.c_str(), &Guid, Attributes, &size, out.data());
  }
  if (Status != nullptr) *Status = s;
  return out;
}

Snapshot FlashStoreEnv::Variables() {
  Snapshot out;
  // Room for 8192 / 2 + 1 = 4097 characters by default, more than an area can hold. The empty name
  // asks for the first variable; afterwards name and guid carry the position.
  std::vector<CHAR16> name(options_.AreaSize / 2 + 1, 0);
  EFI_GUID guid{};
  for (;;) {
    // Reset in each round, because the call overwrites it with the length of the name found.
    UINTN size = name.size() * sizeof(CHAR16);
    if (GetNextVariableName(Driver(), &size, name.data(), &guid) != EFI_SUCCESS) break;
    VarValue v;
    v.Name = std::u16string(reinterpret_cast<const char16_t*>(name.data()));
    v.Guid = guid;
    v.Data = Get(v.Name, guid, nullptr, &v.Attributes);
    out.push_back(std::move(v));
  }
  return out;
}

void FlashStoreEnv::StartLog() {
  gLog.Ops.clear();
  gLog.Enabled = true;
}

std::vector<FlashOp> FlashStoreEnv::StopLog() {
  gLog.Enabled = false;
  // The move leaves Ops in an unspecified state, which the clear in StartLog turns back into an
  // empty list.
  return std::move(gLog.Ops);
}

}  // namespace nvar::test
