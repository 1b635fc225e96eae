/*
 * Lets functions without a context argument reach a particular NorFlash. Each slot index has its
 * own instantiation of SlotFunctions, which looks up the part in the static slots array at call
 * time. The constructor copies that slot's constant tables into the object and fills the slot; the
 * destructor empties it.
 */
#include "host/flash/host_flash_access.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace nvar::host {
namespace {

// A null Flash marks the slot as free. Neither pointer is owned.
struct Slot {
  NorFlash* Flash = nullptr;
  FlashAccess* Table = nullptr;
};

std::array<Slot, HostFlashAccess::kMaxInstances> slots;

// A call through a released slot has no part behind it.
template <size_t I>
struct SlotFunctions {
  static EFI_STATUS Read(UINTN address, UINTN length, void* buffer) {
    NorFlash* flash = slots[I].Flash;
    return flash != nullptr ? flash->Read(address, length, buffer) : EFI_DEVICE_ERROR;
  }
  static EFI_STATUS Erase(UINTN address, UINTN length) {
    NorFlash* flash = slots[I].Flash;
    return flash != nullptr ? flash->Erase(address, length) : EFI_DEVICE_ERROR;
  }
  static EFI_STATUS Write(UINTN address, UINTN length, const void* buffer) {
    NorFlash* flash = slots[I].Flash;
    return flash != nullptr ? flash->Write(address, length, buffer) : EFI_DEVICE_ERROR;
  }
  static EFI_STATUS EnableWrites() {
    NorFlash* flash = slots[I].Flash;
    return flash != nullptr ? flash->EnableWrites() : EFI_DEVICE_ERROR;
  }
  static EFI_STATUS DisableWrites() {
    NorFlash* flash = slots[I].Flash;
    return flash != nullptr ? flash->DisableWrites() : EFI_DEVICE_ERROR;
  }
  // Hands out the instance's own table, not kTable, so a member replaced through Table() reaches
  // the caller.
  static EFI_STATUS GetFlashAccess(FlashAccess** access) {
    if (access == nullptr) return EFI_INVALID_PARAMETER;
    if (slots[I].Table == nullptr) return EFI_NOT_FOUND;
    *access = slots[I].Table;
    return EFI_SUCCESS;
  }
  static constexpr FlashAccess kTable = {&Read, &Erase, &Write, nullptr, &EnableWrites,
                                         &DisableWrites};
  static constexpr FlashAccessProvider kProvider = {&GetFlashAccess};
};

// The pack expands in index order, so element 3 holds the functions that read slots[3]. The
// constructor relies on this when it indexes by slot_.
template <size_t... I>
constexpr std::array<FlashAccess, sizeof...(I)> MakeTables(std::index_sequence<I...>) {
  return {SlotFunctions<I>::kTable...};
}
template <size_t... I>
constexpr std::array<FlashAccessProvider, sizeof...(I)> MakeProviders(std::index_sequence<I...>) {
  return {SlotFunctions<I>::kProvider...};
}

constexpr auto kTables = MakeTables(std::make_index_sequence<HostFlashAccess::kMaxInstances>());
constexpr auto kProviders =
    MakeProviders(std::make_index_sequence<HostFlashAccess::kMaxInstances>());

// Returns the lowest free index without reserving it; the slot counts as taken once the
// constructor has stored the part.
size_t AcquireSlot() {
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].Flash == nullptr) return i;
  }
  throw std::length_error("HostFlashAccess: every slot is in use");
}

}  // namespace

// slot_ must stay declared before table_ and provider_, since members are initialized in
// declaration order and both are indexed by it. The part must outlive this object.
HostFlashAccess::HostFlashAccess(NorFlash& flash)
    : flash_(flash), slot_(AcquireSlot()), table_(kTables[slot_]), provider_(kProviders[slot_]) {
  slots[slot_] = Slot{&flash_, &table_};
}

HostFlashAccess::~HostFlashAccess() { slots[slot_] = Slot{}; }

}  // namespace nvar::host
