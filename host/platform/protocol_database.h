// ProtocolDatabase: handles and the protocol interfaces installed on them,
// with install notifications. The platform keeps one for SMM and one for
// boot services.
//
// Notifications follow the SMM rule: a registration is told about
// installations made after it, in registration order, synchronously inside
// the installing call; installations made before it do not notify.
// LocateProtocol with a Registration key hands out, one per call, the
// interfaces installed since that registration (EFI_NOT_FOUND when none is
// left); without a key it returns the first installed interface.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"
#include "nvar/uefi_boot_services.h"

namespace nvar::host {

class ProtocolDatabase {
 public:
  ProtocolDatabase() = default;
  ProtocolDatabase(const ProtocolDatabase&) = delete;
  ProtocolDatabase& operator=(const ProtocolDatabase&) = delete;

  // *handle null: a new handle is created and returned. A GUID already on
  // the handle: EFI_INVALID_PARAMETER. An unknown non-null handle:
  // EFI_INVALID_PARAMETER.
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) const;
  EFI_STATUS Locate(const EFI_GUID* protocol, void* registration, void** interface);
  // Function null with an existing *registration: the registration ends.
  EFI_STATUS RegisterNotify(const EFI_GUID* protocol, EFI_SMM_NOTIFY_FN function,
                            void** registration);
  // Handles carrying the protocol (null: all handles), in creation order.
  std::vector<EFI_HANDLE> Handles(const EFI_GUID* protocol) const;

  size_t Count(const EFI_GUID& protocol) const;
  size_t Notifications() const { return notifications_; }
  bool IsHandle(EFI_HANDLE handle) const;
  EFI_HANDLE NewHandle();

 private:
  struct Entry {
    EFI_HANDLE Handle;
    EFI_GUID Protocol;
    void* Interface;
  };
  struct Registration {
    EFI_GUID Protocol;
    EFI_SMM_NOTIFY_FN Function;
    std::deque<void*> Pending;  // interfaces not yet handed out by Locate
    bool Active;
  };
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<int>> handles_;  // a handle is the address of one int
  std::vector<std::unique_ptr<Registration>> registrations_;
  size_t notifications_ = 0;
};

}  // namespace nvar::host
