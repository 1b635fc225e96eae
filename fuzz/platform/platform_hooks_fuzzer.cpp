// libFuzzer target: the hook lists of a booted driver with the board's
// variables, the setup engine's variables, an item owner and a
// PerspectiveViewBlock present. Each input boots a fresh driver and runs
// up to 24 operations, front to back (a field cut short reads as zeros):
//
//   u8  op: 0 set through the communication buffer, 1 get through it,
//       2 set through the SMM VariableServices, 3 get through them,
//       4 arm, 5 ready-to-lock, 6 end of boot services (SMM, then the
//       non-SMM half's request), 7 LockControl bytes / item owner change
//   then for 0..3: name (u8 pick: below the dictionary size a dictionary
//       name, else u8 length and that many UCS-2 units), GUID (u8 pick:
//       below the list size a listed GUID, else 16 bytes), u32 attributes,
//       u16 size, the data (set) or nothing (get: size is the room)
//   for 7: u8 enforce, u8 override, u8 item pick, u8 item size
//
// SMM reads go into a heap block of exactly the room, so AddressSanitizer
// sees any write past it. The target traps when a read reports success
// with more bytes than the room, when a read-only board variable accepts a
// write, or when a password command is stored (the seeded "Setup" turns
// the protection on).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/smm/request_fuzz_input.h"
#include "host/platform/host_platform.h"
#include "host/platform/lock_control_access.h"
#include "host/platform/perspective_view_block.h"
#include "host/platform/setting_item_owner.h"
#include "host/platform/variable_client.h"
#include "nvar/platform_guids.h"
#include "nvar/uefi_system_table.h"
#include "nvar/variable_guids.h"
#include "smm/driver_entry.h"
#include "support/driver_instance.h"

namespace nvar::fuzz {
namespace {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr EFI_GUID kOther = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

const EFI_GUID kGuids[] = {
    SETUP_PASSWORD_COMMAND_GUID, NV_LOCK_MAILBOX_GUID,      SETUP_VARIABLE_GUID,
    KOVBRX_SETUP_GUID,           MONOTONIC_COUNTER_GUID,    CPU_SETUP_GUID,
    SA_SETUP_GUID,               OCMR_SETTINGS_GUID,        DREM_SMI_VERIFY_INFO_GUID,
    DREM_PERSPECTIVE_VIEW_GUID,  SI_BOARD_ITEM_CONTROL_GUID, SI_BOARD_FLAG_TABLE_GUID,
    DREM_PSW_FLAG_TABLE_GUID,    SAVE_KOVBRX_SETUP_GUID,    BOOT_FLOW_GUID,
    EFI_GLOBAL_VARIABLE,         kOther,
};
constexpr size_t kGuidCount = sizeof(kGuids) / sizeof(kGuids[0]);

const char16_t* const kNames[] = {
    u"$SETUPPASSWD",      u"$SETUPPASSWDANY",         u"$SETADMINPASSWD",
    u"$SETUSERPASSWD",    u"NvLockMailbox",           u"Setup",
    u"KOVBRXSetup",       u"MonotonicCounter",        u"CpuSetup",
    u"SaSetup",           u"VARSTORE_OCMR_SETTINGS_NAME", u"DremSmiVerifyInfo",
    u"DremPerspectiveViewInfo", u"DremPerspectiveViewXml", u"DremPerspectiveViewImage",
    u"SIBoardItemControl", u"SIBoardFlagTable",       u"DREMPSWFlagTable",
    u"SaveKOVBRXSetup",   u"BootFlow",                u"ConIn",
    u"Other",
};
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

const UINT64 kItems[] = {0x800000010000701A, 0x800000010000701F, 0x8000000100007022,
                         0x8000000000007003, 0x8000000000007056, 0x8000000000007006};

std::u16string ReadName(InputReader* In) {
  const size_t pick = In->Read(1);
  if (pick < kNameCount) return kNames[pick];
  const size_t length = In->Read(1);
  std::u16string name;
  for (size_t i = 0; i < length; ++i) name.push_back(static_cast<char16_t>(In->Read(2)));
  return name;  // may hold a 0 unit: the services see the prefix
}

EFI_GUID ReadGuid(InputReader* In) {
  const size_t pick = In->Read(1);
  if (pick < kGuidCount) return kGuids[pick];
  EFI_GUID guid;
  const std::vector<uint8_t> bytes = In->Take(16);
  std::memset(&guid, 0, sizeof(guid));
  if (!bytes.empty()) std::memcpy(&guid, bytes.data(), bytes.size());
  return guid;
}

bool ReadOnlyBoardVariable(const std::u16string& Name, const EFI_GUID& Guid) {
  const std::u16string n(Name.c_str());
  return (GuidEqual(&Guid, &DREM_SMI_VERIFY_INFO_GUID) && n == u"DremSmiVerifyInfo") ||
         (GuidEqual(&Guid, &DREM_PERSPECTIVE_VIEW_GUID) &&
          (n == u"DremPerspectiveViewInfo" || n == u"DremPerspectiveViewXml" ||
           n == u"DremPerspectiveViewImage"));
}

// The seeded "Setup" turns the protection on: these are never stored.
bool PasswordCommand(const std::u16string& Name, const EFI_GUID& Guid) {
  const std::u16string n(Name.c_str());
  return GuidEqual(&Guid, &SETUP_PASSWORD_COMMAND_GUID) &&
         (n == u"$SETUPPASSWD" || n == u"$SETUPPASSWDANY" || n == u"$SETADMINPASSWD" ||
          n == u"$SETUSERPASSWD");
}

VariableServices* Services(host::HostPlatform& Platform) {
  void* interface = nullptr;
  Platform.SmmProtocols().Locate(&SMM_VARIABLE_GUID, nullptr, &interface);
  return static_cast<VariableServices*>(interface);
}

void Seed(VariableServices* S) {
  auto set = [&](const char16_t* Name, const EFI_GUID& Guid, std::vector<uint8_t> Data) {
    S->SetVariable(Name, &Guid, 0x7, Data.size(), Data.data());
  };
  std::vector<uint8_t> setup(3460, 0x11);
  setup[3285] = 1;
  set(u"Setup", SETUP_VARIABLE_GUID, setup);
  std::vector<uint8_t> kovbrx(81, 0x21);
  set(u"KOVBRXSetup", KOVBRX_SETUP_GUID, kovbrx);
  set(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, std::vector<uint8_t>(100, 0x31));
  set(u"DREMPSWFlagTable", DREM_PSW_FLAG_TABLE_GUID, {1, 0});
  std::vector<uint8_t> flags(20, 0x41);
  flags[1] = 1;
  set(u"SIBoardFlagTable", SI_BOARD_FLAG_TABLE_GUID, flags);
  std::vector<uint8_t> control(31, 0);
  control[0] = 1;
  set(u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID, control);
  set(u"CpuSetup", CPU_SETUP_GUID, std::vector<uint8_t>(180, 0x51));
  set(u"SaSetup", SA_SETUP_GUID, std::vector<uint8_t>(300, 0x61));
  set(u"MonotonicCounter", MONOTONIC_COUNTER_GUID, {1, 0, 0, 0});
}

void RunOne(InputReader* In, host::HostPlatform& Platform, host::VariableClient& Client,
            host::SettingItemOwner& Owner) {
  VariableServices* services = Services(Platform);
  const uint8_t op = static_cast<uint8_t>(In->Read(1) % 8);
  if (op <= 3) {
    const std::u16string name = ReadName(In);
    const EFI_GUID guid = ReadGuid(In);
    const UINT32 attributes = static_cast<UINT32>(In->Read(4));
    const size_t size = In->Read(2) % 6000;
    if (op == 0 || op == 2) {
      const std::vector<uint8_t> data = In->Take(size);
      const EFI_STATUS status =
          op == 0 ? Client.SetVariable(name, guid, attributes, data)
                  : services->SetVariable(name.c_str(), &guid, attributes, data.size(),
                                          data.empty() ? nullptr : data.data());
      if (ReadOnlyBoardVariable(name, guid)) Check(status != EFI_SUCCESS);
      // After the end of boot services no setup-engine command from the
      // operating system is taken, and no answer depends on the password.
      const DriverState* driver = ActiveDriver();
      const bool mailbox = GuidEqual(&guid, &NV_LOCK_MAILBOX_GUID) &&
                           std::u16string(name.c_str()) == u"NvLockMailbox";
      if (op == 0 && (PasswordCommand(name, guid) || mailbox) && driver != nullptr &&
          driver->Flags.ExitBootServicesSeen) {
        Check(status != EFI_SUCCESS && status != PASSWORD_COMMAND_TAKEN &&
              status != EFI_SECURITY_VIOLATION && status != EFI_NOT_READY);
      }
      if (PasswordCommand(name, guid)) {
        UINTN room = 0;
        Check(services->GetVariable(name.c_str(), &guid, nullptr, &room, nullptr) ==
              EFI_NOT_FOUND);
      }
      return;
    }
    if (op == 1) {
      const host::GetVariableReply reply = Client.GetVariable(name, guid, size);
      if (reply.Status == EFI_SUCCESS) Check(reply.DataSize <= size);
      return;
    }
    std::unique_ptr<uint8_t[]> buffer(size != 0 ? new uint8_t[size] : nullptr);
    if (size != 0) std::memset(buffer.get(), 0xA5, size);
    UINTN room = size;
    UINT32 attrs = 0;
    const EFI_STATUS status =
        services->GetVariable(name.c_str(), &guid, &attrs, &room, buffer.get());
    if (status == EFI_SUCCESS) Check(room <= size);
    return;
  }
  switch (op) {
    case 4:
      Client.ArmProtections();
      return;
    case 5:
      Platform.SignalReadyToLock();
      return;
    case 6:
      Platform.SignalExitBootServices();
      Client.ExitBootServices();
      return;
    default: {
      const UINT8 enforce = static_cast<UINT8>(In->Read(1));
      const UINT8 override = static_cast<UINT8>(In->Read(1));
      host::SetLockControl(Platform, enforce, override);
      const UINT64 item = kItems[In->Read(1) % (sizeof(kItems) / sizeof(kItems[0]))];
      const size_t itemSize = In->Read(1) % 40;
      if (itemSize == 39) {
        Owner.Remove(item);
      } else {
        Owner.SetValue(item, std::vector<uint8_t>(itemSize, static_cast<uint8_t>(item)));
        Owner.SetWriteProtected(item, (enforce & 0x80) != 0);
      }
      return;
    }
  }
}

}  // namespace
}  // namespace nvar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace nvar;
  SetActiveDriver(nullptr);
  {
    host::HostPlatform platform;
    host::SettingItemOwner owner;
    owner.Install(platform);
    owner.SetValue(0x800000010000701A, {0x77});
    owner.SetValue(0x8000000000007003, std::vector<uint8_t>(31, 0x78));
    const std::string xml = "<view/>";
    host::PerspectiveViewBlock block(std::vector<uint8_t>(xml.begin(), xml.end()),
                                     std::vector<uint8_t>(64, 0x42));
    block.Install(platform);
    if (platform.RunEntry(NvarDriverEntry) != EFI_SUCCESS) __builtin_trap();
    host::VariableClient client(platform);
    fuzz::Seed(fuzz::Services(platform));
    fuzz::InputReader in(Data, Size);
    for (int i = 0; i < 24 && !in.Empty(); ++i) fuzz::RunOne(&in, platform, client, owner);
  }
  SetActiveDriver(nullptr);
  return 0;
}
