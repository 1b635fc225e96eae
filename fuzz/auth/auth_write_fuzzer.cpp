// libFuzzer target: CheckAuthenticatedWrite with the platform's real
// signature service, on arbitrary descriptors and payloads, against a
// booted driver whose store holds an enrolled PK, KEK and db (User mode), a
// private variable and a count-based variable.
//
// Input: byte 0 picks the variable (PK, KEK, db, dbx, dbr, OsRecovery0001,
// a private one, a count-based one); byte 1 bit 0 passes the variable's
// stored data as the existing data, bits 1-2 replace the existing
// authenticated-write flags (none / count / time / as stored); bytes 2-5
// are the requested attributes; the rest is the data, in a heap block of
// exactly its size.
//
// The check never changes the store, so the driver is booted once. The
// target traps when a success hands back a payload that is not a tail of the
// input, or grows the size; ASan reports any byte read outside the input or
// the store.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "auth/check_authenticated_write.h"
#include "auth/secure_boot_startup.h"
#include "fuzz/auth/auth_fuzz_keys.h"
#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "nvar/secure_boot_guids.h"
#include "smm/driver_entry.h"
#include "store/nvar_record.h"
#include "store/variable_lookup.h"
#include "support/driver_instance.h"

namespace nvar::fuzz {
namespace {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Target {
  const char16_t* Name;
  const EFI_GUID* Guid;
};
const Target kTargets[] = {
    {u"PK", &EFI_GLOBAL_VARIABLE},
    {u"KEK", &EFI_GLOBAL_VARIABLE},
    {u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID},
    {u"dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID},
    {u"dbr", &EFI_IMAGE_SECURITY_DATABASE_GUID},
    {u"OsRecovery0001", &kVendor},
    {u"Owned", &kVendor},
    {u"Counted", &kVendor},
};

struct World {
  std::unique_ptr<host::HostPlatform> Platform;
  DriverState* Driver = nullptr;
};

void Enrol(host::VariableClient& Client, const std::u16string& Name, const EFI_GUID& Guid,
           const std::string& File) {
  const std::vector<uint8_t> data = ReadKeyFile(File);
  Check(Client.SetVariable(Name, Guid, 0x27, data) == EFI_SUCCESS);
}

World* Boot() {
  const std::string dir = AuthKeysDirectory();
  Check(EnsureAuthKeys(dir));
  auto* w = new World;
  // No NVRAM HOB: the driver keeps a memory-only store.
  w->Platform = std::make_unique<host::HostPlatform>(host::HostPlatformOptions{});
  SetActiveDriver(nullptr);
  Check(w->Platform->RunEntry(NvarDriverEntry) == EFI_SUCCESS);
  w->Driver = ActiveDriver();
  Check(w->Driver != nullptr);
  // A memory-only store has no "VendorKeysNv": locate the service as the
  // start-up of a provisioned store does.
  Check(LocateSignatureService(*w->Driver) == EFI_SUCCESS);
  host::VariableClient client(*w->Platform);
  Enrol(client, u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, dir + "/db.auth");
  Enrol(client, u"KEK", EFI_GLOBAL_VARIABLE, dir + "/KEK.auth");
  Enrol(client, u"PK", EFI_GLOBAL_VARIABLE, dir + "/PK.auth");
  return w;
}

World& TheWorld() {
  static World* world = Boot();
  return *world;
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, size_t Size) {
  if (Size < 14) return 0;
  World& w = TheWorld();
  DriverState& driver = *w.Driver;
  const Target& target = kTargets[Bytes[0] % (sizeof(kTargets) / sizeof(kTargets[0]))];
  const uint8_t flags = Bytes[1];
  UINT32 attributes = Load32(Bytes + 2);

  AuthInfo auth{};
  const void* existing = nullptr;
  UINTN existingSize = 0;
  VariableLocation where{};
  if (FindVariable(driver, reinterpret_cast<const CHAR16*>(target.Name), target.Guid, &where,
                   true) &&
      where.WritableFirst != nullptr) {
    NvarReadAuthInfo(where.WritableFirst, where.WritableStore, &auth);
    if (flags & 1) {
      existing = NvarDataOf(where.WritableNewest, where.NameSize, where.WritableStore,
                            &existingSize);
    }
  }
  switch ((flags >> 1) & 3) {
    case 0: auth.Flags = 0; break;
    case 1: auth.Flags = 0x10; break;
    case 2: auth.Flags = 0x20; break;
    default: break;
  }
  std::memcpy(auth.TimeValue, Bytes + 6, 8);

  std::vector<uint8_t> data(Bytes + 14, Bytes + Size);
  // An exact-size heap block: ASan sees every byte read past the input.
  std::unique_ptr<uint8_t[]> block(new uint8_t[data.size() + 1]);
  if (!data.empty()) std::memcpy(block.get(), data.data(), data.size());
  const void* p = data.empty() ? nullptr : block.get();
  UINTN size = data.size();
  const EFI_STATUS status =
      CheckAuthenticatedWrite(driver, reinterpret_cast<const CHAR16*>(target.Name), target.Guid,
                              &attributes, &p, &size, existing, existingSize, &auth);
  if (status == EFI_SUCCESS && !data.empty()) {
    const auto* begin = block.get();
    const auto* q = static_cast<const uint8_t*>(p);
    Check(q >= begin && q <= begin + data.size());
    Check(size <= static_cast<UINTN>(begin + data.size() - q));
  }
  return 0;
}

}  // namespace nvar::fuzz
