/*
 * Stores notify events and runs those of a group on request. Each event is allocated on its own,
 * so the pointer given out as its handle stays valid while the vector grows.
 */
#include "host/platform/event_groups.h"

#include "nvar/smm_protocols.h"

namespace nvar::host {

EFI_STATUS EventGroups::Create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                               const void* context, const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr || type != EVT_NOTIFY_SIGNAL || notify == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto e = std::make_unique<Event>(
      Event{type, tpl, notify, context, group != nullptr, group ? *group : EFI_GUID{}});
  *event = e.get();
  events_.push_back(std::move(e));
  return EFI_SUCCESS;
}

size_t EventGroups::Signal(const EFI_GUID& group) {
  // Collecting the events first lets a notify function create new ones without disturbing the
  // loop; those wait for the next Signal.
  std::vector<Event*> run;
  for (auto& e : events_) {
    if (e->HasGroup && GuidEqual(&e->Group, &group)) run.push_back(e.get());
  }
  for (Event* e : run) e->Notify(e, const_cast<void*>(e->Context));
  return run.size();
}

size_t EventGroups::Count(const EFI_GUID& group) const {
  size_t n = 0;
  for (const auto& e : events_) n += e->HasGroup && GuidEqual(&e->Group, &group);
  return n;
}

}  // namespace nvar::host
