// Writing the key databases through the driver, as `secureboot enroll`,
// `update` and `reset` do: the attributes every key write carries, the
// time a new write needs, the variable a name on the command line means,
// and a refusal explained in words with nothing written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/variable_attributes.h"
#include "tools/image/driver_session.h"
#include "tools/image/store_view.h"
#include "tools/secureboot/secure_boot_report.h"

namespace nvar::tool {

// NV, BS, RT, AT: what PK, KEK, db and dbx carry everywhere.
constexpr uint32_t kKeyAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

const EFI_GUID& KeyVariableGuid(const KeyVariable& K);
// "PK", "KEK", "db", "dbx", "dbt", "dbr" (exact case), or null.
const KeyVariable* KeyVariableNamed(const std::string& Display);

// The time a new write of a stored variable needs: now, or one second after
// the stored time when the clock is behind it.
uint64_t NextWriteTime(const StoreView& View, const std::u16string& Name, const EFI_GUID& Guid);

// A new random SignatureOwner (version 4 GUID), or the one Text names;
// throws a usage error naming Option for text that is not a GUID.
EFI_GUID OwnerGuid(const std::string& Text, const std::string& Option);

// SetVariable; a refusal throws the DriverError "Command: NAME refused,
// nothing was written: why".
void WriteKeyVariable(DriverSession& Session, const std::string& Command, const KeyVariable& K,
                      uint32_t Attributes, const std::vector<uint8_t>& Data);

}  // namespace nvar::tool
