// SmiDispatcher: SMI handlers registered by GUID and the dispatch that runs
// them on a communication buffer (SmiManage).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"

namespace nvar::host {

class SmiDispatcher {
 public:
  // Handler null or HandlerType null: EFI_INVALID_PARAMETER.
  EFI_STATUS Register(EFI_SMM_HANDLER_ENTRY_POINT2 handler, const EFI_GUID* type,
                      EFI_HANDLE* dispatchHandle);
  EFI_STATUS Unregister(EFI_HANDLE dispatchHandle);
  // Runs every handler registered for type, in registration order, on the
  // same buffer. EFI_NOT_FOUND when there is none; otherwise the status of
  // the last handler run.
  EFI_STATUS Manage(const EFI_GUID* type, const void* context, void* buffer, UINTN* size);

  size_t HandlerCount(const EFI_GUID& type) const;
  size_t Dispatches() const { return dispatches_; }

 private:
  struct Entry {
    std::unique_ptr<int> Handle;
    EFI_SMM_HANDLER_ENTRY_POINT2 Handler;
    EFI_GUID Type;
  };
  std::vector<Entry> entries_;
  size_t dispatches_ = 0;
};

}  // namespace nvar::host
