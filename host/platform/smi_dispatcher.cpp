#include "host/platform/smi_dispatcher.h"

namespace nvar::host {

EFI_STATUS SmiDispatcher::Register(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_GUID* type,
                                   EFI_HANDLE* dispatchHandle) {
  if (handler == nullptr || type == nullptr || dispatchHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  entries_.push_back(Entry{std::make_unique<int>(0), handler, *type});
  *dispatchHandle = entries_.back().Handle.get();
  return EFI_SUCCESS;
}

EFI_STATUS SmiDispatcher::Unregister(EFI_HANDLE dispatchHandle) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->Handle.get() == dispatchHandle) {
      entries_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS SmiDispatcher::Manage(const EFI_GUID* type, const void* context, void* buffer,
                                 UINTN* size) {
  if (type == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS last = EFI_NOT_FOUND;
  // Copy what to run first: a handler may register or unregister others.
  std::vector<std::pair<EFI_HANDLE, EFI_SMM_HANDLER_ENTRY_POINT2>> run;
  for (const Entry& e : entries_) {
    if (GuidEqual(&e.Type, type)) run.emplace_back(e.Handle.get(), e.Handler);
  }
  for (const auto& [handle, handler] : run) {
    ++dispatches_;
    last = handler(handle, context, buffer, size);
  }
  return last;
}

size_t SmiDispatcher::HandlerCount(const EFI_GUID& type) const {
  size_t n = 0;
  for (const Entry& e : entries_) n += GuidEqual(&e.Type, &type);
  return n;
}

}  // namespace nvar::host
