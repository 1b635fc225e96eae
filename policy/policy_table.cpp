// The policy table: initialisation, registration, dump, and the
// operations that only report the engine's state.
#include "policy/policy_engine.h"
#include "policy/policy_module.h"
#include "support/checked_math.h"
#include "support/little_endian.h"
#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {
namespace {

constexpr UINT64 kTableGranule = 4096;
// Used and Allocated are stored as 32-bit values, so no table may grow beyond what they can
// express.
constexpr UINT64 kMaxTableBytes = 0xFFFFFFFFULL;

// A non-null PolicyReader is what marks the engine as initialised. An empty table is therefore
// still ready, and callers turn a null result into EFI_NOT_READY or a disabled state.
PolicyTable* ReadyTable(DriverState& Driver) {
  if (Driver.Policy == nullptr || Driver.Policy->Table.PolicyReader == nullptr) return nullptr;
  return &Driver.Policy->Table;
}

// The empty name an entry without a name is looked up as.
constexpr UINT8 kEmptyName[2] = {0, 0};

// A name offset equal to the entry's size means that the entry has no name. The offset is followed
// as it stands, so the entry must have passed PolicyIsValid first.
const UINT8* EntryName(const UINT8* Entry) {
  const UINT16 size = LoadLe16(Entry + POLICY_SIZE_AT);
  const UINT16 nameOffset = LoadLe16(Entry + POLICY_NAME_OFFSET_AT);
  return nameOffset == size ? kEmptyName : Entry + nameOffset;
}

// Only a match that FindBestPolicy reports with priority 0 counts as a duplicate. An entry whose
// best match has another priority can still be registered.
bool IsExactDuplicate(const PolicyTable& Table, const UINT8* Entry) {
  EFI_GUID vendor;
  CopyMem(&vendor, Entry + POLICY_VENDOR_GUID_AT, sizeof(vendor));
  UINT32 priority = 0;
  return FindBestPolicy(Table, EntryName(Entry), &vendor, &priority) != nullptr && priority == 0;
}

// Makes room for NewUsed bytes: a block of the needed size rounded up to
// 4 KiB replaces the old one only once the copy is done.
EFI_STATUS Reserve(DriverState& Driver, PolicyTable& Table, UINT64 NewUsed) {
  if (NewUsed <= Table.Allocated) return EFI_SUCCESS;
  // For example, 4096 stays 4096, while 4097 + 4095 = 8192 gives two granules, or 8192 bytes.
  const UINT64 rounded = (NewUsed + kTableGranule - 1) / kTableGranule * kTableGranule;
  // The limit is tested again after rounding: 0xFFFFF001 is within it but rounds up to
  // 0x100000000, which would become 0 in the 32-bit Allocated.
  if (rounded > kMaxTableBytes) return EFI_ABORTED;
  void* block = nullptr;
  if (EFI_ERROR(SmmAllocatePool(Driver, rounded, &block)) || block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Table.Entries != nullptr) {
    CopyMem(block, Table.Entries, Table.Used);
    SmmFreePool(Driver, Table.Entries);
  }
  Table.Entries = static_cast<UINT8*>(block);
  Table.Allocated = static_cast<UINT32>(rounded);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InitPolicyEngine(DriverState& Driver, PolicyReaderFn Reader) {
  if (Driver.Policy == nullptr) return EFI_NOT_READY;
  // The release comes first because it overwrites the whole table, the reader included. A repeated
  // call therefore drops all entries and any dump in progress, and lifts the lock.
  ReleasePolicyTable(Driver);
  Driver.Policy->Table.PolicyReader = Reader;
  Driver.Flags.PoliciesLocked = false;
  return EFI_SUCCESS;
}

void ReleasePolicyTable(DriverState& Driver) {
  if (Driver.Policy == nullptr) return;
  PolicyModuleState& state = *Driver.Policy;
  if (state.Table.Entries != nullptr) SmmFreePool(Driver, state.Table.Entries);
  state.Table = PolicyTable{};
  if (state.Dump.Snapshot != nullptr) SmmFreePool(Driver, state.Dump.Snapshot);
  state.Dump = PolicyDumpState{};
}

// Validation precedes the duplicate search, which follows offsets inside the entry. Until Reserve
// has succeeded no entry is added, so every error return leaves the registered policies as they
// were.
EFI_STATUS RegisterPolicy(DriverState& Driver, const void* Entry) {
  PolicyTable* table = ReadyTable(Driver);
  if (table == nullptr) return EFI_NOT_READY;
  if (Driver.Flags.PoliciesLocked) return EFI_WRITE_PROTECTED;
  if (!PolicyIsValid(Entry)) return EFI_INVALID_PARAMETER;
  const UINT8* entry = static_cast<const UINT8*>(Entry);
  if (IsExactDuplicate(*table, entry)) return EFI_ALREADY_STARTED;
  const UINT16 size = LoadLe16(entry + POLICY_SIZE_AT);
  // Widening before the addition keeps the sum from wrapping in 32 bits, so the limit check sees
  // the true size.
  const UINT64 newUsed = static_cast<UINT64>(table->Used) + size;
  if (newUsed > kMaxTableBytes) return EFI_ABORTED;
  const EFI_STATUS status = Reserve(Driver, *table, newUsed);
  if (EFI_ERROR(status)) return status;
  CopyMem(table->Entries + table->Used, entry, size);
  table->Count += 1;
  table->Used = static_cast<UINT32>(newUsed);
  return EFI_SUCCESS;
}

// A caller can pass a size of 0 with a null Buffer to learn the space needed: a filled table
// answers EFI_BUFFER_TOO_SMALL and sets the size, an empty one succeeds with 0.
EFI_STATUS DumpPolicies(DriverState& Driver, UINT8* Buffer, UINT32* Size) {
  PolicyTable* table = ReadyTable(Driver);
  if (table == nullptr) return EFI_NOT_READY;
  if (Size == nullptr || (*Size > 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  if (*Size < table->Used) {
    *Size = table->Used;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (table->Used != 0) CopyMem(Buffer, table->Entries, table->Used);
  *Size = table->Used;
  return EFI_SUCCESS;
}

// Disabling never succeeds: a ready engine answers EFI_WRITE_PROTECTED whether or not the policies
// are locked.
EFI_STATUS DisablePolicy(DriverState& Driver) {
  return ReadyTable(Driver) == nullptr ? EFI_NOT_READY : EFI_WRITE_PROTECTED;
}

EFI_STATUS IsPolicyEnabled(DriverState& Driver, BOOLEAN* State) {
  if (State != nullptr) *State = ReadyTable(Driver) != nullptr;
  return EFI_SUCCESS;
}

// The lock works once; a second call reports EFI_WRITE_PROTECTED. From then on RegisterPolicy
// refuses new entries.
EFI_STATUS LockPolicies(DriverState& Driver) {
  if (ReadyTable(Driver) == nullptr) return EFI_NOT_READY;
  if (Driver.Flags.PoliciesLocked) return EFI_WRITE_PROTECTED;
  Driver.Flags.PoliciesLocked = true;
  return EFI_SUCCESS;
}

}  // namespace nvar
