#include "tools/image/boot_manager_state.h"

#include "nvar/variable_attributes.h"
#include "nvar/efi_guid.h"

namespace nvar::tool {

EFI_STATUS PublishBootManagerState(host::VariableClient& Client) {
  if (Client.GetVariable(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE).Status != EFI_NOT_FOUND) return EFI_SUCCESS;
  UINT8 value[8] = {};
  for (size_t i = 0; i < sizeof value; ++i) value[i] = static_cast<UINT8>(EFI_OS_INDICATIONS_BOOT_TO_FW_UI >> (8 * i));
  return Client.SetVariable(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE,
                            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, value);
}

}  // namespace nvar::tool
