#include "smm/peer_handover.h"

#include "nvar/efi_guid.h"
#include "nvar/smm_module_state.h"
#include "store/store_ops.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "write/record_writer.h"
#include "write/store_maintenance.h"

namespace nvar {
namespace {

// The record's three addresses fill its first 24 bytes.
constexpr UINTN kMailBoxAddressBytes = 24;

const StoreList* PeerList(const SmmModuleState& Module) {
  return reinterpret_cast<const StoreList*>(Module.MailBox.PeerStoreList);
}

// Copies the peer's image into the own store and opens it anew.
EFI_STATUS TakeOver(NvarStore* Own, UINT8* PeerBegin, UINT64 PeerSize) {
  if (PeerSize != Own->Size || (PeerSize != 0 && PeerBegin == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (PeerSize != 0 && PeerBegin != Own->Begin) CopyMem(Own->Begin, PeerBegin, PeerSize);
  NvarStoreOpen(Own);
  NvarStoreScan(Own);
  return EFI_SUCCESS;
}

// Whether [Address, Address + Size) lies wholly outside every SMRAM range.
// Without an SMRAM map nothing is known to lie outside.
bool OutsideSmram(const SmmModuleState& Module, UINTN Address, UINTN Size) {
  if (Module.SmramRanges == nullptr || Module.SmramRangeCount == 0) return false;
  UINTN end = 0;
  if (!CheckedAdd(Address, Size, &end)) return false;
  for (UINTN i = 0; i < Module.SmramRangeCount; ++i) {
    const EFI_SMRAM_DESCRIPTOR& r = Module.SmramRanges[i];
    const UINTN start = r.CpuStart;
    UINTN limit = 0;
    // A range that wraps the address space reaches to its top.
    if (!CheckedAdd(start, r.PhysicalSize, &limit)) limit = ~static_cast<UINTN>(0);
    if (Address < limit && start < end) return false;
  }
  return true;
}

// Copies the descriptor at Store (null: none) into Copy once its own bytes
// are known to lie outside SMRAM, then checks the image the copy names.
bool TakeDescriptor(const SmmModuleState& Module, const NvarStore* Store, NvarStore* Copy,
                    BOOLEAN* Present) {
  ZeroMem(Copy, sizeof(*Copy));
  *Present = false;
  if (Store == nullptr) return true;
  if (!OutsideSmram(Module, AddrOf(Store), sizeof(NvarStore))) return false;
  CopyMem(Copy, Store, sizeof(*Copy));
  *Present = true;
  return OutsideSmram(Module, AddrOf(Copy->Begin), Copy->Size);
}

// Everything the driver reads or writes of the non-SMM half through the
// record's addresses must be the non-SMM half's own memory: a record that
// pointed into SMRAM would make the take-over copy SMRAM into a store (and
// so out to the operating system), make mirroring write into SMRAM and
// make the call of PeerReady enter SMRAM.
bool PeerAddressesOutsideSmram(SmmModuleState& Module) {
  const NvramMailBox& m = Module.MailBox;
  if (!OutsideSmram(Module, m.PeerStoreList, sizeof(StoreList))) return false;
  if (!OutsideSmram(Module, m.PeerStatus, 2)) return false;
  // PeerReady is called: an address inside SMRAM would run SMRAM code that
  // the non-SMM half picked.
  if (!OutsideSmram(Module, m.PeerReady, 1)) return false;
  const StoreList* peer = PeerList(Module);
  const NvarStore* nv = peer->Nv;
  const NvarStore* vol = peer->Volatile;
  return TakeDescriptor(Module, nv, &Module.PeerNv, &Module.HasPeerNv) &&
         TakeDescriptor(Module, vol, &Module.PeerVolatile, &Module.HasPeerVolatile);
}

}  // namespace

EFI_STATUS ReadMailBox(DriverState& Driver) {
  SmmModuleState& module = *Driver.Module;
  ZeroMem(&module.MailBox, sizeof(module.MailBox));
  const EFI_RUNTIME_SERVICES* rt = module.RuntimeServices;
  if (rt == nullptr || rt->GetVariable == nullptr) return EFI_NOT_FOUND;
  UINTN size = sizeof(NvramMailBox);
  NvramMailBox record{};
  const EFI_STATUS status =
      rt->GetVariable(u"NvramMailBox", &SMM_VARIABLE_GUID, nullptr, &size, &record);
  if (EFI_ERROR(status)) return status;
  if (size < kMailBoxAddressBytes || record.PeerStoreList == 0 || record.PeerReady == 0 ||
      record.PeerStatus == 0) {
    return EFI_INVALID_PARAMETER;
  }
  module.MailBox = record;
  if (!PeerAddressesOutsideSmram(module)) {
    ZeroMem(&module.MailBox, sizeof(module.MailBox));
    ZeroMem(&module.PeerNv, sizeof(module.PeerNv));
    ZeroMem(&module.PeerVolatile, sizeof(module.PeerVolatile));
    module.HasPeerNv = false;
    module.HasPeerVolatile = false;
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CommitPeerNonVolatile(DriverState& Driver) {
  const SmmModuleState& module = *Driver.Module;
  if (!module.HasPeerNv || module.PeerNv.Begin == nullptr || Driver.Stores->Nv == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The peer's descriptor is only the source of a copy; its backend belongs
  // to the non-SMM half and is never called from here.
  NvarStore source = module.PeerNv;
  source.Backend = nullptr;
  // Only Begin, Size and RecordsOffset were checked to lie outside SMRAM;
  // the walk state (First, Free, GuidTop, GuidCount) is derived afresh from
  // that image, so the commit reads nothing through the peer's pointers.
  NvarStoreOpen(&source);
  NvarStoreScan(&source);
  return CommitImage(Driver, Driver.Stores->Nv, &source,
                     Driver.Module->MailBox.EraseSuperseded != 0);
}

void FillPeerImages(DriverState& Driver) {
  SmmModuleState& module = *Driver.Module;
  PeerImages& images = module.Peer;
  images = PeerImages{};
  // A descriptor without an image counts as an image of size 0: mirroring
  // then stops instead of copying a store to address 0.
  if (const NvarStore& nv = module.PeerNv; module.HasPeerNv && nv.Begin != nullptr) {
    images.NvBegin = nv.Begin;
    images.NvSize = nv.Size;
    images.NvRecordsOffset = nv.RecordsOffset;
  }
  if (const NvarStore& vol = module.PeerVolatile; module.HasPeerVolatile && vol.Begin != nullptr) {
    images.VolatileBegin = vol.Begin;
    images.VolatileSize = vol.Size;
  }
  images.PeerStatus = reinterpret_cast<UINT8*>(module.MailBox.PeerStatus);
}

EFI_STATUS TakeOverPeerImages(DriverState& Driver) {
  const PeerImages& peer = Driver.Module->Peer;
  StoreList* list = Driver.Stores;
  EFI_STATUS status = TakeOver(list->Volatile, peer.VolatileBegin, peer.VolatileSize);
  if (EFI_ERROR(status)) return status;
  if ((list->Layout & LAYOUT_MEMORY_ONLY) == 0) return EFI_SUCCESS;
  status = TakeOver(list->Nv, peer.NvBegin, peer.NvSize);
  if (EFI_ERROR(status)) return status;
  RebindDefaultStores(Driver);
  return EFI_SUCCESS;
}

}  // namespace nvar
