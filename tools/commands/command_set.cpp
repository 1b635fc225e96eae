// `nvar set`: one SetVariable. Without --attrs an existing variable keeps
// its attributes; a refusal says why in words where the tool can tell; a
// write that made the driver drop other variables names them.
#include <iostream>
#include <optional>

#include "nvar/variable_attributes.h"
#include "tools/cli/command_arguments.h"
#include "tools/commands/commands.h"
#include "tools/image/dropped_variables.h"
#include "tools/image/image_session.h"
#include "tools/text/refusal_text.h"
#include "tools/commands/secureboot_commands.h"
#include "tools/secureboot/key_input.h"
#include "tools/secureboot/secure_boot_report.h"
#include "tools/text/status_names.h"

namespace nvar::tool {
namespace {

// A certificate or bare signature lists given for a key database: the
// driver would refuse them for want of a signature, so say what to do.
void RefuseUnsignedKeys(const ParsedName& Name, uint32_t Attributes, const std::vector<uint8_t>& Data) {
  if (FindKeyVariable(Name.Name, Name.Guid) == nullptr ||
      (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) == 0) {
    return;
  }
  const auto in = ClassifyKeyInput(Data, EFI_GUID{});
  if (!in || (in->Kind != KeyInputKind::Certificate && in->Kind != KeyInputKind::SignatureLists)) return;
  throw UsageError("set \"" + Name.Display + "\": refused, nothing was written: the value is " +
                   (in->Kind == KeyInputKind::Certificate ? "a certificate" : "signature lists") +
                   " without a signed time-based descriptor; sign it with `nvar secureboot sign` "
                   "(or, in Setup mode, use `nvar secureboot enroll`)");
}

}  // namespace

int RunSet(const SetOptions& O) {
  const ParsedName name = ParseVariableName(O.Variable);
  std::optional<uint32_t> given;
  if (!O.Attributes.empty()) given = ParseAttributesArgument(O.Attributes);
  const std::vector<uint8_t> data = ValueBytes(O.Value);
  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive, O.Session.Force);
  auto session = BootDriver(image, O.Session.Lifecycle);

  std::optional<uint32_t> existing;
  uint32_t current = 0;
  if (!EFI_ERROR(session->GetVariable(name.Name, name.Guid, &current, nullptr))) existing = current;
  if (!given && !existing) {
    throw UsageError("set \"" + name.Display + "\": the variable does not exist (or cannot be read); "
                     "a new variable needs --attrs");
  }
  uint32_t attributes = given ? *given : (*existing & ~EFI_VARIABLE_APPEND_WRITE);
  if (O.Append) attributes |= EFI_VARIABLE_APPEND_WRITE;

  RefuseUnsignedKeys(name, attributes, data);
  WatchedWriter writer(*session, std::cerr);
  const EFI_STATUS s = writer.Set(name.Name, name.Guid, attributes, data);
  if (EFI_ERROR(s)) {
    // The Secure Boot and setup-password variables' reasons first, then the
    // general ones.
    std::string why = ExplainRefusedWrite(*session, name.Name, name.Guid, attributes, data, s);
    if (why.empty()) why = WhyPasswordVariableRefused(name.Name, name.Guid, s, O.Session.Lifecycle);
    if (why.empty()) why = WhySetRefused(s, existing, attributes);
    throw ToolError(kExitDriverError,
                    "set \"" + name.Display + "\": " + EfiStatusName(s) + (why.empty() ? "" : ": " + why));
  }
  SaveImage(image, *session);
  return kExitOk;
}

}  // namespace nvar::tool
