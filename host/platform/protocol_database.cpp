/*
 * Keeps installed interfaces in one list, known handles in a second and notification registrations
 * in a third. Install adds an entry, then queues the interface and calls back for each active
 * registration of that protocol, and Locate with a registration key empties that queue one by one.
 * Handles and registrations are separate heap objects whose addresses serve as the opaque values
 * callers hold, so they stay in place when the vectors grow.
 */
#include "host/platform/protocol_database.h"

#include <algorithm>

namespace nvar::host {

// Handles are never removed, so one stays valid after its last protocol is uninstalled, and its
// address cannot be reused for another.
EFI_HANDLE ProtocolDatabase::NewHandle() {
  handles_.push_back(std::make_unique<int>(0));
  return handles_.back().get();
}

// Compares addresses only and never dereferences the argument, so an arbitrary pointer value can
// be tested.
bool ProtocolDatabase::IsHandle(EFI_HANDLE handle) const {
  return std::any_of(handles_.begin(), handles_.end(),
                     [&](const std::unique_ptr<int>& h) { return h.get() == handle; });
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                     void* interface) {
  if (handle == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (*handle != nullptr) {
    if (!IsHandle(*handle)) return EFI_INVALID_PARAMETER;
    // A protocol may sit on a handle only once; otherwise HandleProtocol could not tell which
    // interface is meant.
    for (const Entry& e : entries_) {
      if (e.Handle == *handle && GuidEqual(&e.Protocol, protocol)) return EFI_INVALID_PARAMETER;
    }
  } else {
    *handle = NewHandle();
  }
  // The entry goes in before the notifications run, so a callback can already find the new
  // interface.
  entries_.push_back(Entry{*handle, *protocol, interface});
  // Copied so that all callbacks get the same handle even if one of them changes the caller's
  // variable.
  const EFI_HANDLE installedOn = *handle;
  // Registrations made by a notification run from the next installation on.
  const size_t registrations = registrations_.size();
  for (size_t i = 0; i < registrations; ++i) {
    // The reference survives a callback that registers another notification: the vector may
    // reallocate, but the Registration itself does not move.
    Registration& r = *registrations_[i];
    if (!r.Active || !GuidEqual(&r.Protocol, protocol)) continue;
    // Queued before the call, so the callback can fetch this interface by passing its registration
    // to Locate.
    r.Pending.push_back(interface);
    ++notifications_;
    r.Function(protocol, interface, installedOn);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->Handle == handle && GuidEqual(&it->Protocol, protocol)) {
      entries_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                            void** interface) const {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  // An unknown handle gives EFI_INVALID_PARAMETER, while a known handle without the protocol gives
  // EFI_UNSUPPORTED.
  if (!IsHandle(handle)) return EFI_INVALID_PARAMETER;
  for (const Entry& e : entries_) {
    if (e.Handle == handle && GuidEqual(&e.Protocol, protocol)) {
      *interface = e.Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID* protocol, void* registration,
                                    void** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  // With a key the queue alone decides the result; protocol is checked for null but not compared.
  if (registration != nullptr) {
    for (auto& r : registrations_) {
      if (r.get() != registration) continue;
      if (r->Pending.empty()) return EFI_NOT_FOUND;
      *interface = r->Pending.front();
      r->Pending.pop_front();
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  for (const Entry& e : entries_) {
    if (GuidEqual(&e.Protocol, protocol)) {
      *interface = e.Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::RegisterNotify(const EFI_GUID* protocol, EFI_SMM_NOTIFY_FN function,
                                            void** registration) {
  if (protocol == nullptr || registration == nullptr) return EFI_INVALID_PARAMETER;
  if (function == nullptr) {
    for (auto& r : registrations_) {
      if (r.get() == *registration && r->Active && GuidEqual(&r->Protocol, protocol)) {
        // Only marked inactive, not erased: Install may be walking the list by index when a
        // callback ends a registration, and removal would shift the entries and destroy the object
        // in use.
        r->Active = false;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  registrations_.push_back(std::make_unique<Registration>(Registration{*protocol, function, {}, true}));
  *registration = registrations_.back().get();
  return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> ProtocolDatabase::Handles(const EFI_GUID* protocol) const {
  std::vector<EFI_HANDLE> out;
  for (const auto& h : handles_) {
    const bool carries =
        protocol == nullptr ||
        std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
          return e.Handle == h.get() && GuidEqual(&e.Protocol, protocol);
        });
    if (carries) out.push_back(h.get());
  }
  return out;
}

// Since Install refuses a second copy on one handle, this also equals the number of handles that
// carry the protocol.
size_t ProtocolDatabase::Count(const EFI_GUID& protocol) const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return GuidEqual(&e.Protocol, &protocol);
  }));
}

}  // namespace nvar::host
