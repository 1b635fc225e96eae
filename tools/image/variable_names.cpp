#include "tools/image/variable_names.h"

#include "tools/image/driver_session.h"

namespace nvar::tool {
std::vector<VariableKey> EnumerateVariableNames(DriverSession& Session) {
  std::vector<VariableKey> out;
  std::u16string name;
  EFI_GUID guid{};
  for (size_t n = 0; n < kMaxEnumeratedVariables && !EFI_ERROR(Session.GetNextVariableName(&name, &guid)); ++n) {
    out.push_back({name, guid});
  }
  return out;
}

}  // namespace nvar::tool
