// EventGroups: the events of CreateEventEx and the signalling of event
// groups (the exit-boot-services group in particular).
#pragma once

#include <memory>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/uefi_boot_services.h"

namespace nvar::host {

class EventGroups {
 public:
  // Only EVT_NOTIFY_SIGNAL events with a notify function are accepted
  // (EFI_INVALID_PARAMETER otherwise, as for a null Event pointer).
  EFI_STATUS Create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const void* context,
                    const EFI_GUID* group, EFI_EVENT* event);
  // Calls the notify function of every event in the group, in creation
  // order; returns how many were called.
  size_t Signal(const EFI_GUID& group);
  size_t Count(const EFI_GUID& group) const;
  size_t Total() const { return events_.size(); }

 private:
  struct Event {
    UINT32 Type;
    EFI_TPL Tpl;
    EFI_EVENT_NOTIFY Notify;
    const void* Context;
    bool HasGroup;
    EFI_GUID Group;
  };
  std::vector<std::unique_ptr<Event>> events_;
};

}  // namespace nvar::host
