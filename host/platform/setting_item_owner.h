// SettingItemOwner: the firmware component that owns single settings of
// the setup variables, reached through the SettingItemAccess interface in
// the SMM configuration table. Items are configured per identifier: an
// item answers with its value (of any size the test gives it), is missing
// (EFI_NOT_FOUND) or refuses writes (EFI_WRITE_PROTECTED). Every call is
// recorded, with the identifier read through the pointer it was given.
//
// The interface's functions carry no context, so exactly one owner may be
// installed at a time (a second construction throws std::logic_error).
#pragma once

#include <map>
#include <vector>

#include "nvar/efi_status.h"
#include "platform/setting_items.h"

namespace nvar::host {

class HostPlatform;

struct SettingItemCall {
  bool Set = false;          // SetItem, else GetItem
  UINT64 Item = 0;           // *Item as received
  const UINT64* ItemPointer = nullptr;
  std::vector<UINT8> Value;  // SetItem's value bytes
  bool ValuePointerWasNull = false;  // GetItem: *Value was null on entry
};

class SettingItemOwner {
 public:
  SettingItemOwner();
  ~SettingItemOwner();
  SettingItemOwner(const SettingItemOwner&) = delete;
  SettingItemOwner& operator=(const SettingItemOwner&) = delete;

  void Install(HostPlatform& platform);

  // The item's value; its size is what GetItem reports.
  void SetValue(UINT64 item, std::vector<UINT8> value) { items_[item].Value = std::move(value); }
  // SetItem answers EFI_WRITE_PROTECTED and keeps the value.
  void SetWriteProtected(UINT64 item, bool protectedItem = true) {
    items_[item].WriteProtected = protectedItem;
  }
  void Remove(UINT64 item) { items_.erase(item); }
  // The value now held (empty when missing).
  std::vector<UINT8> Value(UINT64 item) const;

  const std::vector<SettingItemCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  const SettingItemAccess* Interface() const { return &interface_; }

 private:
  struct ItemState {
    std::vector<UINT8> Value;
    bool WriteProtected = false;
  };
  static EFI_STATUS GetItem(const UINT64* item, void** value, UINTN* size);
  static EFI_STATUS SetItem(const UINT64* item, const void* value, UINTN size);

  SettingItemAccess interface_{};
  std::map<UINT64, ItemState> items_;
  std::vector<SettingItemCall> calls_;
};

}  // namespace nvar::host
