#include "tests/smm/smm_env.h"

#include <gtest/gtest.h>

#include "smm/driver_entry.h"
#include "support/driver_instance.h"

namespace nvar::test {

host::HostPlatformOptions FlashOptions(UINTN AreaSize, host::NorFlash* Flash) {
  host::HostPlatformOptions options;
  options.Flash = Flash;
  options.FlashSize = Flash != nullptr ? 0 : 2 * AreaSize;
  return options;
}

SmmEnv::SmmEnv(host::HostPlatformOptions Options) : platform(std::move(Options)), client(platform) {
  SetActiveDriver(nullptr);
}

SmmEnv::~SmmEnv() { SetActiveDriver(nullptr); }

EFI_STATUS SmmEnv::Boot() { return platform.RunEntry(NvarDriverEntry); }

// ASSERT returns from this function only; a caller runs on after a failed boot.
void SmmEnv::BootOk() { ASSERT_EQ(Boot(), EFI_SUCCESS); }

DriverState& SmmEnv::Driver() {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) throw std::logic_error("no active driver");
  return *driver;
}

SmmModuleState& SmmEnv::Module() { return *Driver().Module; }

std::vector<uint8_t> SmmEnv::Get(const std::u16string& Name, const EFI_GUID& Guid,
                                 EFI_STATUS* Status, uint32_t* Attributes) {
  host::GetVariableReply reply = client.GetVariable(Name, Guid);
  if (Status != nullptr) *Status = reply.Status;
  if (Attributes != nullptr) *Attributes = reply.Attributes;
  return reply.Data;
}

EFI_STATUS SmmEnv::Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                       const std::vector<uint8_t>& Data) {
  return client.SetVariable(Name, Guid, Attributes, Data);
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> List) { return List; }
std::vector<uint8_t> Filled(size_t Size, uint8_t Value) {
  return std::vector<uint8_t>(Size, Value);
}

}  // namespace nvar::test
