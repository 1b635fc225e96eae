/*
 * Serves setting items from a map through two static functions that find their object in the
 * file-level activeOwner pointer. The constructor sets that pointer and fills the interface,
 * Install publishes the interface, and GetItem and SetItem then log each accepted call before they
 * look up the item.
 */
#include "host/platform/setting_item_owner.h"

#include <stdexcept>

#include "host/platform/host_platform.h"
#include "nvar/platform_guids.h"

namespace nvar::host {
namespace {

SettingItemOwner* activeOwner = nullptr;

}  // namespace

SettingItemOwner::SettingItemOwner() {
  // Thrown before activeOwner changes; the destructor does not run for an object whose constructor
  // threw, so the first owner stays active.
  if (activeOwner != nullptr) throw std::logic_error("one SettingItemOwner at a time");
  activeOwner = this;
  interface_.GetItem = &SettingItemOwner::GetItem;
  interface_.SetItem = &SettingItemOwner::SetItem;
}

SettingItemOwner::~SettingItemOwner() { activeOwner = nullptr; }

void SettingItemOwner::Install(HostPlatform& platform) {
  // The address of a member is handed over, so this owner has to live as long as the table entry
  // is used.
  platform.SmmConfiguration().Install(SETTING_ITEM_ACCESS_GUID, &interface_);
}

std::vector<UINT8> SettingItemOwner::Value(UINT64 item) const {
  auto it = items_.find(item);
  return it == items_.end() ? std::vector<UINT8>{} : it->second.Value;
}

EFI_STATUS SettingItemOwner::GetItem(const UINT64* item, void** value, UINTN* size) {
  SettingItemOwner* self = activeOwner;
  if (self == nullptr || item == nullptr || value == nullptr || size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SettingItemCall call;
  call.Item = *item;
  call.ItemPointer = item;
  call.ValuePointerWasNull = *value == nullptr;
  // Logged before the lookup, so requests for missing items show up too, while calls with null
  // arguments do not.
  self->calls_.push_back(std::move(call));
  // The caller gets a pointer into the item's own storage, not a copy; a later change or removal
  // of the item can invalidate it.
  auto it = self->items_.find(*item);
  if (it == self->items_.end()) return EFI_NOT_FOUND;
  *value = it->second.Value.data();
  *size = it->second.Value.size();
  return EFI_SUCCESS;
}

EFI_STATUS SettingItemOwner::SetItem(const UINT64* item, const void* value, UINTN size) {
  SettingItemOwner* self = activeOwner;
  if (self == nullptr || item == nullptr || (value == nullptr && size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* bytes = static_cast<const UINT8*>(value);
  SettingItemCall call;
  call.Set = true;
  call.Item = *item;
  call.ItemPointer = item;
  call.Value.assign(bytes, bytes + size);
  self->calls_.push_back(std::move(call));
  auto it = self->items_.find(*item);
  // A write never creates an item; refused writes are in the log all the same.
  if (it == self->items_.end()) return EFI_NOT_FOUND;
  if (it->second.WriteProtected) return EFI_WRITE_PROTECTED;
  it->second.Value.assign(bytes, bytes + size);
  return EFI_SUCCESS;
}

}  // namespace nvar::host
