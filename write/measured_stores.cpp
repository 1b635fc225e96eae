/*
 * Answers repeated size queries from two kept entries, each a snapshot of what its measurement
 * depended on plus the result. MeasureReclaimedCopyKept picks the entry, has Measure refill it
 * when Holds finds a difference, and then replays the result from it. Queries that cannot be kept
 * go straight to MeasureReclaimedCopy and leave the entries alone.
 */
#include "write/measured_stores.h"

#include "support/memory.h"

namespace nvar {
namespace {

// Only the driver's own backends count their operations.
bool ChangesCounted(const DriverState& Driver, const NvarStore* Store) {
  const StoreBackend* backend = Store->Backend;
  // Any other backend could change the image without moving this driver's count, and an equal
  // count would then prove nothing.
  if (backend == nullptr || backend->Driver != &Driver) return false;
  return backend == &Driver.MemoryBackend || backend == &Driver.Flash.Ops;
}

// The ScratchPool as a measurement finds it.
bool ScratchIdle(const DriverState& Driver) {
  // The null test also covers Holds and Record, which read the pool's base and size through
  // Driver.Stores.
  return Driver.Stores != nullptr && Driver.ScratchInUse == 0;
}

// Stores of the same kind share an entry and displace each other; the Store pointer compared in
// Holds keeps one from answering for the other.
MeasuredStore& EntryFor(DriverState& Driver, const NvarStore* Store) {
  return Driver.Measured.Entries[(Store->Flags & STORE_NON_VOLATILE) ? 0 : 1];
}

bool Holds(const DriverState& Driver, const MeasuredStore& Entry, const NvarStore* Store) {
  return Entry.Store == Store && Entry.StoreChanges == Driver.StoreChanges &&
         Entry.Begin == Store->Begin && Entry.Size == Store->Size && Entry.Free == Store->Free &&
         Entry.First == Store->First && Entry.RecordsOffset == Store->RecordsOffset &&
         Entry.Flags == Store->Flags && Entry.Backend == Store->Backend &&
         Entry.ScratchBase == Driver.Stores->ScratchBase &&
         Entry.ScratchSize == Driver.Stores->ScratchSize;
}

void Record(const DriverState& Driver, MeasuredStore& Entry, const NvarStore* Store,
            EFI_STATUS Status, const ReclaimedSize& Size) {
  Entry.Store = Store;
  // Taken after the measurement has run, so the count kept is the one in force when the result was
  // complete.
  Entry.StoreChanges = Driver.StoreChanges;
  Entry.Begin = Store->Begin;
  Entry.Size = Store->Size;
  Entry.Free = Store->Free;
  Entry.First = Store->First;
  Entry.RecordsOffset = Store->RecordsOffset;
  Entry.Flags = Store->Flags;
  Entry.Backend = Store->Backend;
  Entry.ScratchBase = Driver.Stores->ScratchBase;
  Entry.ScratchSize = Driver.Stores->ScratchSize;
  // Failures are kept as well, so a store that could not be measured is not walked again until
  // something changes.
  Entry.Status = Status;
  Entry.CopyFree = Size.Free;
  Entry.GuidCount = Size.GuidCount;
  Entry.LastReturned = Store->LastReturned;
}

// Measures Store into Entry. The enumeration position is set to a value
// no walk hands out (the entry's own address) first, so that the entry
// learns whether the measurement sets it.
void Measure(DriverState& Driver, MeasuredStore& Entry, NvarStore* Store) {
  NvarRecord* const before = Store->LastReturned;
  NvarRecord* const unset = reinterpret_cast<NvarRecord*>(&Entry);
  Store->LastReturned = unset;
  ReclaimedSize size{};
  const EFI_STATUS status = MeasureReclaimedCopy(Driver, Store, &size);
  Entry.SetsPosition = Store->LastReturned != unset;
  // Without this the store would keep the marker address, which is no record, as its enumeration
  // position.
  if (!Entry.SetsPosition) Store->LastReturned = before;
  Record(Driver, Entry, Store, status, size);
}

}  // namespace

EFI_STATUS MeasureReclaimedCopyKept(DriverState& Driver, NvarStore* Store, ReclaimedSize* Out) {
  if (Store == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  const bool keepable = ChangesCounted(Driver, Store) && ScratchIdle(Driver);
  if (!keepable) return MeasureReclaimedCopy(Driver, Store, Out);
  MeasuredStore& entry = EntryFor(Driver, Store);
  if (!Holds(Driver, entry, Store)) Measure(Driver, entry, Store);
  // Repeats the measurement's side effect when the entry answers without a walk. Right after a
  // fresh measurement it assigns the value already there.
  if (entry.SetsPosition) Store->LastReturned = entry.LastReturned;
  // Out is not written on this path when the status is an error.
  if (EFI_ERROR(entry.Status)) return entry.Status;
  Out->Free = entry.CopyFree;
  Out->GuidCount = entry.GuidCount;
  return EFI_SUCCESS;
}

void ForgetMeasurements(DriverState& Driver) {
  // Zeroing leaves each entry's Store null. Holds can then never succeed, because a null Store is
  // refused before it is called.
  ZeroMem(&Driver.Measured, sizeof(Driver.Measured));
}

}  // namespace nvar
