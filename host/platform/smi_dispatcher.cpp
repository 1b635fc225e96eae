#include "host/platform/smi_dispatcher.h"

#include <utility>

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
  // A GUID has few handlers, so the list usually fits on the stack (left
  // uninitialised beyond what is filled) and a dispatch costs no heap
  // allocation.
  constexpr size_t kInline = 8;
  EFI_HANDLE inlineHandles[kInline];
  EFI_SMM_HANDLER_ENTRY_POINT2 inlineHandlers[kInline];
  std::vector<std::pair<EFI_HANDLE, EFI_SMM_HANDLER_ENTRY_POINT2>> more;
  size_t count = 0;
  for (const Entry& e : entries_) {
    if (!GuidEqual(&e.Type, type)) continue;
    if (count < kInline) {
      inlineHandles[count] = e.Handle.get();
      inlineHandlers[count] = e.Handler;
    } else {
      more.emplace_back(e.Handle.get(), e.Handler);
    }
    ++count;
  }
  for (size_t i = 0; i < count; ++i) {
    const bool inlined = i < kInline;
    EFI_HANDLE handle = inlined ? inlineHandles[i] : more[i - kInline].first;
    EFI_SMM_HANDLER_ENTRY_POINT2 handler = inlined ? inlineHandlers[i] : more[i - kInline].second;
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
