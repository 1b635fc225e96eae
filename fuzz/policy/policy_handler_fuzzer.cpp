// libFuzzer target: the policy subsystem's untrusted inputs. The input is a
// sequence of operations on one fresh driver:
//
//   op 0: a policy SMI request of the next (u16 length) bytes, framed as
//         "VCPC" revision 1 with the command byte that follows when the op
//         byte's bit 0x80 is set;
//   op 1: RegisterPolicy of the next (u16 length) bytes as an entry (at
//         least 44 bytes, its Size clamped to the bytes supplied, as any
//         protocol caller guarantees);
//   op 2: PolicyCheck and CheckSetVariable of a name of the next (u8
//         length) characters, with attributes and size from the input;
//   op 3: SetProperty / GetProperty of such a name with 24 property bytes;
//   op 4: LockVariable of such a name;
//   op 5: the lifecycle: ReadyToLockSeen, LockPolicies, LockChecks,
//         ExitBootServicesSeen;
//   op 6: fail the n-th pool allocation from now on;
//   op 7: choose what the state-variable reader answers.
//
// Every buffer lives in a heap block of exactly its size so that
// AddressSanitizer sees any byte read outside it. After the run the table
// must dump consistently (sizes that add up, entries that are valid) and the
// teardown must return every pool block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/host_smm.h"
#include "nvar/driver_state.h"
#include "nvar/smm_module_state.h"
#include "policy/check_set_variable.h"
#include "policy/policy_engine.h"
#include "policy/policy_module.h"
#include "policy/policy_module_state.h"
#include "policy/policy_smi_handler.h"
#include "support/driver_instance.h"

namespace nvar {
namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  bool Take(size_t k, const uint8_t** out) {
    if (k > n) return false;
    *out = p;
    p += k;
    n -= k;
    return true;
  }
  uint8_t U8() {
    const uint8_t* b;
    return Take(1, &b) ? *b : 0;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16() | (static_cast<uint32_t>(U16()) << 16)); }
};

const EFI_GUID kGuids[2] = {
    {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}},
    {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
};

uint8_t g_readerMode = 0;
EFI_STATUS Reader(DriverState&, const CHAR16* Name, const EFI_GUID*, UINT32*, UINTN* DataSize,
                  void* Data) {
  // The name must be readable up to its terminator.
  size_t length = 0;
  while (Name[length] != 0) ++length;
  switch (g_readerMode & 3) {
    case 0:
      if (*DataSize < 1) {
        *DataSize = 1;
        return EFI_BUFFER_TOO_SMALL;
      }
      static_cast<uint8_t*>(Data)[0] = static_cast<uint8_t>(g_readerMode >> 2);
      *DataSize = 1;
      return EFI_SUCCESS;
    case 1:
      return EFI_NOT_FOUND;
    case 2:
      *DataSize = 2 + length;
      return EFI_BUFFER_TOO_SMALL;
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS Register(EFI_SMM_HANDLER_ENTRY_POINT2, const EFI_GUID*, EFI_HANDLE* Handle) {
  *Handle = reinterpret_cast<EFI_HANDLE>(1);
  return EFI_SUCCESS;
}
EFI_STATUS Accept(const void*, UINTN) { return EFI_SUCCESS; }

std::vector<CHAR16> TakeName(Input& in) {
  const size_t units = in.U8();
  std::vector<CHAR16> name(units + 1, 0);
  for (size_t i = 0; i < units; ++i) name[i] = static_cast<CHAR16>(in.U16());
  return name;
}

void SmiRequest(DriverState& Driver, Input& in, uint8_t Op) {
  const size_t length = in.U16() % 0x4002;
  const uint8_t command = in.U8();
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length == 0 ? 1 : length]);
  const uint8_t* bytes;
  const size_t have = length < in.n ? length : in.n;
  in.Take(have, &bytes);
  std::memset(buffer.get(), 0, length);
  std::memcpy(buffer.get(), bytes, have);
  if ((Op & 0x80) && length >= 12) {
    const uint32_t header[3] = {0x43504356, 1, command};
    std::memcpy(buffer.get(), header, sizeof(header));
  }
  UINTN size = length;
  HandlePolicyRequest(Driver, length == 0 ? nullptr : buffer.get(), &size);
  if (size != length) std::abort();  // the handler never changes the size
}

void RegisterEntry(DriverState& Driver, Input& in) {
  size_t length = in.U16();
  if (length > in.n) length = in.n;
  const uint8_t* bytes;
  in.Take(length, &bytes);
  const size_t size = length < 44 ? 44 : length;
  std::unique_ptr<uint8_t[]> entry(new uint8_t[size]());
  std::memcpy(entry.get(), bytes, length);
  uint16_t claimed;
  std::memcpy(&claimed, entry.get() + 4, 2);
  if (claimed > size) claimed = static_cast<uint16_t>(size);
  std::memcpy(entry.get() + 4, &claimed, 2);
  RegisterPolicy(Driver, entry.get());
}

void CheckWrite(DriverState& Driver, Input& in) {
  std::vector<CHAR16> name = TakeName(in);
  const EFI_GUID& guid = kGuids[in.U8() & 1];
  const uint32_t attributes = in.U8();
  const size_t size = in.U16();
  const uint32_t source = (in.U8() & 1) ? REQUEST_TRUSTED : REQUEST_UNTRUSTED;
  std::unique_ptr<uint8_t[]> data(new uint8_t[size == 0 ? 1 : size]());
  PolicyCheck(Driver, name.data(), &guid, attributes, size, data.get());
  CheckSetVariable(Driver, name.data(), &guid, attributes, size, data.get(), source);
}

void Property(DriverState& Driver, Input& in) {
  std::vector<CHAR16> name = TakeName(in);
  const EFI_GUID& guid = kGuids[in.U8() & 1];
  std::unique_ptr<uint8_t[]> property(new uint8_t[24]());
  for (int i = 0; i < 24; ++i) property[i] = in.U8();
  property[0] = property[0] & 1 ? 1 : property[0];
  property[1] = 0;
  SetProperty(Driver, name.data(), &guid, property.get());
  GetProperty(Driver, name.data(), &guid, property.get());
}

// The table must stay a sequence of valid entries whose sizes add up.
void CheckTable(DriverState& Driver) {
  const PolicyTable& table = Driver.Policy->Table;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < table.Count; ++i) {
    if (offset + 44 > table.Used) std::abort();
    const uint8_t* entry = table.Entries + offset;
    if (!PolicyIsValid(entry)) std::abort();
    uint16_t size;
    std::memcpy(&size, entry + 4, 2);
    offset += size;
  }
  if (offset != table.Used || table.Used > table.Allocated || table.Allocated % 4096 != 0) {
    std::abort();
  }
}

}  // namespace
}  // namespace nvar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace nvar;
  host::HostSmm smm;
  EFI_SMM_SYSTEM_TABLE2 table = *smm.Table();
  table.SmiHandlerRegister = Register;
  BufferCheckProtocol check{Accept};
  SmmModuleState module{};
  module.BufferCheck = &check;
  DriverState driver{};
  driver.Smst = &table;
  driver.Module = &module;
  const size_t baseline = smm.LiveBlocks();
  SetActiveDriver(&driver);
  PolicyModuleSetup(driver);
  driver.Policy->Table.PolicyReader = Reader;
  g_readerMode = 0;

  Input in{Data, Size};
  for (int steps = 0; in.n > 0 && steps < 64; ++steps) {
    const uint8_t op = in.U8();
    switch (op & 7) {
      case 0: SmiRequest(driver, in, op); break;
      case 1: RegisterEntry(driver, in); break;
      case 2: CheckWrite(driver, in); break;
      case 3: Property(driver, in); break;
      case 4: {
        std::vector<CHAR16> name = TakeName(in);
        LockVariable(driver, name.data(), &kGuids[op >> 7]);
        break;
      }
      case 5:
        if (op & 0x08) driver.Flags.ReadyToLockSeen = true;
        if (op & 0x10) LockPolicies(driver);
        if (op & 0x20) LockChecks(driver);
        if (op & 0x40) driver.Flags.ExitBootServicesSeen = true;
        break;
      case 6: smm.FailPoolAllocation(in.U8() % 8); break;
      default: g_readerMode = in.U8(); break;
    }
  }
  smm.FailPoolAllocation(0);
  CheckTable(driver);
  PolicyModuleTeardown(driver);
  SetActiveDriver(nullptr);
  if (smm.LiveBlocks() != baseline || smm.BadFrees() != 0) std::abort();
  return 0;
}
