#include "write/store_copy.h"

#include "store/next_variable_name.h"
#include "store/nvar_record.h"
#include "store/read_variable.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "write/record_writer.h"
#include "write/scratch_pool.h"

namespace nvar {

namespace {

// Appends the variable whose first record in Source is First to
// Destination, with the attributes, data and authentication of Source.
EFI_STATUS CopyChain(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                     NvarRecord* First, UINTN NameSize, NvarStore* Source,
                     NvarStore* Destination) {
  UINT8* buffer = ScratchAcquire(Driver, Source->Size);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 attributes = 0;
  UINTN size = Source->Size;
  EFI_STATUS status = ReadRecord(First, NameSize, &attributes, &size, buffer, Source);
  if (!EFI_ERROR(status)) {
    AuthInfo info{};
    NvarReadAuthInfo(First, Source, &info);
    const bool authenticated = (NvarFlags(First) & NVAR_AUTHENTICATED) != 0;
    status = AppendFullRecord(Name, VendorGuid, attributes, size, buffer, Destination, First,
                              authenticated ? &info : nullptr, nullptr, 0);
  }
  ScratchRelease(Driver, buffer);
  return status;
}

bool PresentIn(const CHAR16* Name, const EFI_GUID* VendorGuid, const NvarStore* Store) {
  UINTN probe = 0;
  const EFI_STATUS present =
      GetVariableFromStore(Name, VendorGuid, nullptr, &probe, nullptr, Store, nullptr);
  // A variable with empty data answers EFI_SUCCESS to the size probe; it is
  // present just the same and must not be copied twice.
  return present == EFI_BUFFER_TOO_SMALL || present == EFI_SUCCESS;
}

// The variables a copy has handed over, and those the destination held
// before it, as a bitmap of name hashes: a variable whose bit is clear
// cannot be in the destination yet, so the copy needs no search of the
// destination for it. A store that holds one variable twice, a variable the
// destination already holds (a merge into a reloaded store, a new image
// taking preserved variables) or a hash collision takes the search, so
// nothing is ever copied twice.
constexpr UINTN kSeenBits = 8192;
struct SeenSet {
  UINT8 Bits[kSeenBits / 8];
  bool SearchAlways;  // the destination holds a name that cannot be hashed
};

constexpr UINT32 kHashBasis = 2166136261u;
UINT32 HashStep(UINT32 H, UINT32 Unit) { return (H ^ Unit) * 16777619u; }

UINTN HashGuid(UINT32 H, const UINT8* Guid) {
  for (UINTN i = 0; i < sizeof(EFI_GUID); ++i) H = HashStep(H, Guid[i]);
  return H % kSeenBits;
}

UINTN NameHash(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  UINT32 h = kHashBasis;
  for (const CHAR16* p = Name; *p != 0; ++p) h = HashStep(h, *p);
  return HashGuid(h, reinterpret_cast<const UINT8*>(VendorGuid));
}

// Marks a bit and answers whether it was set already.
bool TestAndSet(SeenSet& Seen, UINTN Bit) {
  const UINT8 mask = static_cast<UINT8>(1u << (Bit % 8));
  const bool seen = (Seen.Bits[Bit / 8] & mask) != 0;
  Seen.Bits[Bit / 8] = static_cast<UINT8>(Seen.Bits[Bit / 8] | mask);
  return seen;
}

// Marks the variable as handed over; answers whether it may have been.
bool SeenBefore(SeenSet& Seen, const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return TestAndSet(Seen, NameHash(Name, VendorGuid)) || Seen.SearchAlways;
}

// Marks every variable the destination holds before the copy starts.
void MarkPresent(SeenSet& Seen, const NvarStore* Destination) {
  for (NvarRecord* r = NvarFirstVariable(Destination); r != nullptr;
       r = NvarNextVariable(r, Destination)) {
    UINTN characters = 0;
    UINTN nameSize = 0;
    const UINT8* guid = NvarRecordGuid(r, Destination);
    if (guid == nullptr || !NvarMeasureName(r, &characters, &nameSize)) {
      Seen.SearchAlways = true;
      return;
    }
    UINT32 h = kHashBasis;
    for (UINTN i = 0; i < characters; ++i) h = HashStep(h, NvarNameUnit(r, i));
    TestAndSet(Seen, HashGuid(h, guid));
  }
}

// One step of a store copy: the variable that enumeration just returned,
// whose first record is Record.
EFI_STATUS CopyEnumerated(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                          NvarRecord* Record, NvarStore* Source, NvarStore* Destination,
                          SeenSet& Seen) {
  UINTN characters = 0;
  UINTN nameSize = 0;
  const bool known = SeenBefore(Seen, Name, VendorGuid);
  if (known || Record == nullptr || !NvarMeasureName(Record, &characters, &nameSize)) {
    return CopyVariable(Driver, Name, VendorGuid, Source, Destination);
  }
  return CopyChain(Driver, Name, VendorGuid, Record, nameSize, Source, Destination);
}

}  // namespace

EFI_STATUS CopyVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                        NvarStore* Source, NvarStore* Destination) {
  if (Source == nullptr || Destination == nullptr) return EFI_INVALID_PARAMETER;
  if (PresentIn(Name, VendorGuid, Destination)) return EFI_ALREADY_STARTED;
  UINTN nameSize = 0;
  NvarRecord* first = NvarFindInStore(Name, VendorGuid, Source, &nameSize);
  if (first == nullptr) return EFI_NOT_FOUND;
  return CopyChain(Driver, Name, VendorGuid, first, nameSize, Source, Destination);
}

EFI_STATUS CopyStore(DriverState& Driver, NvarStore* Source, NvarStore* Destination,
                     CopyFilter Filter, const void* Parameter, const Copier* Copiers) {
  if (Source == nullptr || Destination == nullptr) return EFI_INVALID_PARAMETER;
  CHAR16* name = reinterpret_cast<CHAR16*>(ScratchAcquire(Driver, Source->Size));
  if (name == nullptr) return EFI_OUT_OF_RESOURCES;
  name[0] = 0;
  EFI_GUID guid{};
  EFI_STATUS status;
  SeenSet seen{};
  MarkPresent(seen, Destination);
  for (;;) {
    UINTN size = Source->Size;
    status = NextNameInStore(&size, name, &guid, Source);
    if (EFI_ERROR(status)) break;
    if (Filter != nullptr && !Filter(Driver, Parameter, name, &guid)) continue;
    const EFI_STATUS copied =
        CopyEnumerated(Driver, name, &guid, Source->LastReturned, Source, Destination, seen);
    if (EFI_ERROR(copied) && copied != EFI_NOT_FOUND && copied != EFI_ALREADY_STARTED) {
      ScratchRelease(Driver, name);
      return copied;
    }
  }
  if (status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED) status = EFI_SUCCESS;
  if (!EFI_ERROR(status) && Copiers != nullptr) {
    Driver.CopySource = Source;
    Driver.CopyTarget = Destination;
    status = RunCopierList(Driver, Copiers, &GetFromOldStore, &CopyFromOldStore);
    Driver.CopySource = nullptr;
    Driver.CopyTarget = nullptr;
  }
  ScratchRelease(Driver, name);
  return status;
}

EFI_STATUS CopyStoreToScratch(DriverState& Driver, NvarStore* Source, CopyFilter Filter,
                              const void* Parameter, NvarStore* Scratch, const Copier* Copiers) {
  if (Source == nullptr || Scratch == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status =
      ScratchStoreCreate(Driver, Scratch, Source->Size, Source->RecordsOffset, Source->Flags);
  if (EFI_ERROR(status)) return status;
  status = CopyStore(Driver, Source, Scratch, Filter, Parameter, Copiers);
  if (EFI_ERROR(status)) ScratchRelease(Driver, Scratch->Begin);
  return status;
}

}  // namespace nvar
