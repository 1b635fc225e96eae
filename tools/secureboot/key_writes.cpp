/*
 * Holds the steps shared by commands that write key variables: finding the variable and its GUID,
 * choosing a time and an owner, and sending the write. WriteKeyVariable goes through the driver
 * session and turns an error status into a DriverError that carries both the explanation and the
 * status.
 */
#include "tools/secureboot/key_writes.h"

#include <ctime>
#include <random>

#include "nvar/secure_boot_guids.h"
#include "support/little_endian.h"
#include "tools/commands/secureboot_commands.h"
#include "tools/image/image_session.h"
#include "tools/text/guid_alias.h"

namespace nvar::tool {

const EFI_GUID& KeyVariableGuid(const KeyVariable& K) {
  return K.Security ? EFI_IMAGE_SECURITY_DATABASE_GUID : EFI_GLOBAL_VARIABLE;
}

const KeyVariable* KeyVariableNamed(const std::string& Display) {
  for (const KeyVariable& k : KeyVariables()) {
    if (Display == k.Display) return &k;
  }
  return nullptr;
}

uint64_t NextWriteTime(const StoreView& View, const std::u16string& Name, const EFI_GUID& Guid) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  if (const auto auth = View.AuthOf(Name, Guid)) {
    const uint64_t stored = LoadLe64(auth->TimeValue);
    // The new time must be strictly later than the stored one: with the clock at 1000, a stored
    // 1000 gives 1001, while a stored 900 gives 1000.
    if (stored >= now) return stored + 1;
  }
  return now;
}

EFI_GUID OwnerGuid(const std::string& Text, const std::string& Option) {
  if (!Text.empty()) {
    if (const auto g = ParseGuidArgument(Text)) return *g;
    throw UsageError(Option + ": not a GUID");
  }
  std::random_device random;
  EFI_GUID g{};
  auto* bytes = reinterpret_cast<uint8_t*>(&g);
  for (size_t i = 0; i < sizeof(g); ++i) bytes[i] = static_cast<uint8_t>(random());
  // Data3 is stored low byte first, so its version digit sits in byte 7, not byte 6: 0xAB becomes
  // 0x4B.
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant
  return g;
}

void WriteKeyVariable(DriverSession& Session, const std::string& Command, const KeyVariable& K,
                      uint32_t Attributes, const std::vector<uint8_t>& Data) {
  const EFI_GUID& guid = KeyVariableGuid(K);
  const EFI_STATUS s = Session.SetVariable(K.Name, guid, Attributes, Data);
  if (!EFI_ERROR(s)) return;
  const std::string why = ExplainRefusedWrite(Session, K.Name, guid, Attributes, Data, s);
  throw DriverError(Command + ": " + K.Display + " refused, nothing was written" +
                        (why.empty() ? "" : ": " + why),
                    s);
}

}  // namespace nvar::tool
