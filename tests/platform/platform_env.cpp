#include "tests/platform/platform_env.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "nvar/variable_guids.h"
#include "platform/platform_settings.h"
#include "smm/driver_entry.h"
#include "support/driver_instance.h"

namespace nvar::test {
namespace {

// Looked up afresh on each call. A missing protocol throws, since googletest's ASSERT macros
// cannot be used in a function that returns a value.
VariableServices* Services(host::HostPlatform& Platform) {
  void* interface = nullptr;
  if (EFI_ERROR(Platform.SmmProtocols().Locate(&SMM_VARIABLE_GUID, nullptr, &interface))) {
    throw std::logic_error("no VariableServices");
  }
  return static_cast<VariableServices*>(interface);
}

}  // namespace

// Twenty little-endian 16-bit slots. Those past the end of the password hold 0 XOR i * F, not
// zero: after the eight characters of "userpass", slots 9 to 20 contain just the scramble.
// Characters beyond the twentieth are dropped.
std::vector<uint8_t> ScrambledField(const std::u16string& Password) {
  std::vector<uint8_t> field(40, 0);
  for (unsigned i = 1; i <= 20; ++i) {
    uint16_t ch = i <= Password.size() ? static_cast<uint16_t>(Password[i - 1]) : 0;
    ch ^= static_cast<uint16_t>(i * static_cast<unsigned>(NVAR_PASSWORD_SCRAMBLE_FACTOR));
    field[2 * (i - 1)] = static_cast<uint8_t>(ch);
    field[2 * (i - 1) + 1] = static_cast<uint8_t>(ch >> 8);
  }
  return field;
}

// Low byte first: "ab" becomes 61 00 62 00 in hex, and Terminated adds 00 00.
std::vector<uint8_t> Candidate(const std::u16string& Password, bool Terminated) {
  std::vector<uint8_t> bytes;
  for (char16_t c : Password) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (Terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// The user field takes bytes 0 to 39 and the admin field 40 to 79. An empty password leaves its
// field all zero, which differs from ScrambledField of an empty string, where each slot would hold
// its scramble.
std::vector<uint8_t> KovbrxSetup(const std::u16string& User, const std::u16string& Admin) {
  std::vector<uint8_t> data(81, 0);
  if (!User.empty()) {
    auto f = ScrambledField(User);
    std::copy(f.begin(), f.end(), data.begin());
  }
  if (!Admin.empty()) {
    auto f = ScrambledField(Admin);
    std::copy(f.begin(), f.end(), data.begin() + 40);
  }
  // Gives the byte after both fields a nonzero value, so comparisons notice when it is lost.
  data[80] = 0x5A;
  return data;
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> List) { return List; }

PlatformEnv::PlatformEnv(host::HostPlatformOptions Options)
    : platform(std::move(Options)), client(platform) {
  SetActiveDriver(nullptr);
}

// Runs before the members are destroyed, so no active driver remains set while the platform goes
// away.
PlatformEnv::~PlatformEnv() { SetActiveDriver(nullptr); }

// A failed assertion returns from Boot only; a caller outside SetUp carries on unless it checks
// for the failure.
void PlatformEnv::Boot() { ASSERT_EQ(platform.RunEntry(NvarDriverEntry), EFI_SUCCESS); }

DriverState& PlatformEnv::Driver() {
  DriverState* driver = ActiveDriver();
  if (driver == nullptr) throw std::logic_error("no active driver");
  return *driver;
}

EFI_STATUS PlatformEnv::Set(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                            const std::vector<uint8_t>& Data) {
  return client.SetVariable(Name, Guid, Attributes, Data);
}

host::GetVariableReply PlatformEnv::Get(const std::u16string& Name, const EFI_GUID& Guid,
                                        std::optional<UINTN> Room) {
  return client.GetVariable(Name, Guid, Room);
}

EFI_STATUS PlatformEnv::SmmSet(const std::u16string& Name, const EFI_GUID& Guid,
                               uint32_t Attributes, const std::vector<uint8_t>& Data) {
  return Services(platform)->SetVariable(Name.c_str(), &Guid, Attributes, Data.size(),
                                         Data.empty() ? nullptr : Data.data());
}

host::GetVariableReply PlatformEnv::SmmGet(const std::u16string& Name, const EFI_GUID& Guid,
                                           UINTN Room) {
  host::GetVariableReply reply;
  // At least one byte, so the vector is never empty; with Room 0 the call gets a null pointer
  // instead, which makes it a size query.
  std::vector<uint8_t> buffer(Room == 0 ? 1 : Room);
  UINTN size = Room;
  reply.Status = Services(platform)->GetVariable(Name.c_str(), &Guid, &reply.Attributes, &size,
                                                 Room == 0 ? nullptr : buffer.data());
  // The service updates size in place, so after EFI_BUFFER_TOO_SMALL this is the length needed,
  // not the room offered.
  reply.DataSize = size;
  if (reply.Status == EFI_SUCCESS) reply.Data.assign(buffer.begin(), buffer.begin() + size);
  return reply;
}

void PlatformEnv::InstallSetupEngine(uint8_t Protection, const std::u16string& User,
                                     const std::u16string& Admin) {
  std::vector<uint8_t> setup(kSetupSize, 0);
  setup[kProtectionByte] = Protection;
  ASSERT_EQ(Set(u"Setup", SETUP_VARIABLE_GUID, kNvBsRt, setup), EFI_SUCCESS);
  // With both passwords empty "KOVBRXSetup" is not written at all; with one given, the other's
  // field is stored as zeros.
  if (!User.empty() || !Admin.empty()) {
    ASSERT_EQ(Set(u"KOVBRXSetup", KOVBRX_SETUP_GUID, kNvBsRt, KovbrxSetup(User, Admin)),
              EFI_SUCCESS);
  }
}

// The candidate travels as the data of a variable write, and the status of that write is the
// answer.
EFI_STATUS PlatformEnv::Verify(const std::vector<uint8_t>& CandidateBytes, bool Any,
                               uint32_t Attributes) {
  return Set(Any ? u"$SETUPPASSWDANY" : u"$SETUPPASSWD", SETUP_PASSWORD_COMMAND_GUID, Attributes,
             CandidateBytes);
}

EFI_STATUS PlatformEnv::Mailbox(const std::vector<uint8_t>& Data, uint32_t Attributes) {
  return Set(u"NvLockMailbox", NV_LOCK_MAILBOX_GUID, Attributes, Data);
}

}  // namespace nvar::test
