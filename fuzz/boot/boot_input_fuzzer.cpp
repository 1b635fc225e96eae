// libFuzzer target: everything the driver takes from outside at start-up.
// Each input (format in boot_fuzz_input.h) is a flash part of one or two
// 8 KiB areas (volume headers, file states, records, GUID tables as they
// are), the NVRAM HOB's layout word, a built-in defaults file, PEI variable
// HOBs and HOB variable stores, and the non-SMM half's hand-over images; a
// fresh platform boots the driver on them.
//
// The target traps when start-up wrote outside its SMRAM blocks or freed
// wrongly, when a booted store's descriptor does not match its image or an
// enumerated variable cannot be read, when flash was asked to set a bit, and
// (with bit 6 of the flags) when values written after the boot are not what
// the next boot on the same flash serves: writes that force the flash
// backend to reclaim and commit must survive a reboot.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/boot/boot_fuzz_input.h"
#include "fuzz/smm/driver_checks.h"
#include "host/platform/hob_guids.h"
#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "nvar/variable_guids.h"
#include "smm/driver_entry.h"
#include "support/driver_instance.h"

namespace nvar::fuzz {
namespace {

constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint8_t kSingleArea = 0x01, kWithDefaults = 0x02, kCommitPeer = 0x04,
                  kEraseSuperseded = 0x08, kPeerVolatile = 0x10, kMemoryOnly = 0x20,
                  kWriteAndReboot = 0x40;

struct Boot {
  std::unique_ptr<host::HostPlatform> platform;
  EFI_STATUS status = EFI_SUCCESS;
};

Boot BootOn(const BootInput& In, host::NorFlash& Flash, bool First) {
  host::HostPlatformOptions options;
  options.SmramSize = 768u << 10;
  options.Flash = &Flash;
  if (In.Flags & kWithDefaults) options.FirmwareDefaults = In.Defaults;
  if (First) {
    options.Peer.CommitPeerNv = (In.Flags & kCommitPeer) ? 1 : 0;
    options.Peer.EraseSuperseded = (In.Flags & kEraseSuperseded) ? 1 : 0;
    if ((In.Flags & kPeerVolatile) && !In.Peer.empty()) options.Peer.VolatileImage = In.Peer;
    if ((In.Flags & kMemoryOnly) && !In.Peer.empty()) options.Peer.NvImage = In.Peer;
  }
  Boot b;
  b.platform = std::make_unique<host::HostPlatform>(options);
  host::HostPlatform& p = *b.platform;
  if (!(In.Flags & kMemoryOnly)) {
    const bool backup = !(In.Flags & kSingleArea);
    p.Hobs().AddNvramHob({Flash.Base(), backup ? Flash.Base() + kBootArea : 0,
                          static_cast<UINT32>(kBootArea), In.Layout});
  }
  if (First) {
    for (const BootHob& h : In.Hobs) {
      switch (h.Kind) {
        case 0:
          p.Hobs().AddGuidHob(host::kPeiVariableHobGuid, h.Data);
          break;
        case 1:
          p.Hobs().AddGuidHob(host::kAuthHobVariableStoreGuid, h.Data);
          break;
        case 2:
          p.Hobs().AddGuidHob(host::kPlainHobVariableStoreGuid, h.Data);
          break;
        default: {
          EFI_GUID name{};
          std::vector<uint8_t> body = h.Data;
          for (size_t i = 0; i < sizeof(name) && i < body.size(); ++i) {
            reinterpret_cast<uint8_t*>(&name)[i] = body[i];
          }
          body.erase(body.begin(), body.begin() + std::min<size_t>(16, body.size()));
          p.Hobs().AddGuidHob(name, body);
        }
      }
    }
  }
  SetActiveDriver(nullptr);
  b.status = p.RunEntry(NvarDriverEntry);
  return b;
}

void CheckBooted(Boot& B) {
  host::SmramArena& smram = B.platform->Smram();
  Check(smram.VerifyPattern().Clean());
  Check(smram.BadFrees() == 0);
  Check(B.platform->WrongServiceFrees() == 0);
  if (B.status != EFI_SUCCESS || ActiveDriver() == nullptr) return;
  DriverState& driver = *ActiveDriver();
  CheckStore(driver.Stores->Nv, false);
  CheckStore(driver.Stores->Volatile, false);
  CheckEnumeration(driver, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const BootInput in = DecodeBoot(Data, Size);
  const size_t parts = (in.Flags & kSingleArea) ? 1 : 2;
  host::NorFlash flash(parts * kBootArea);
  std::vector<uint8_t> content(parts * kBootArea, 0xFF);
  std::copy_n(in.Flash.begin(), std::min(in.Flash.size(), content.size()), content.begin());
  flash.Place(0, content);

  std::vector<uint8_t> written;
  bool expectWritten = false;
  {
    Boot b = BootOn(in, flash, true);
    CheckBooted(b);
    if (b.status != EFI_SUCCESS || !(in.Flags & kWriteAndReboot) || (in.Flags & kMemoryOnly)) {
      SetActiveDriver(nullptr);
      Check(flash.BitSetViolations() == 0);
      return 0;
    }
    // Three values of 1500 bytes in an 8 KiB area: the third reclaims.
    host::VariableClient client(*b.platform);
    for (uint8_t round = 0; round < 3; ++round) {
      const std::vector<uint8_t> value(1500, static_cast<uint8_t>(0x40 + round));
      const EFI_STATUS s = client.SetVariable(u"FuzzValue", kVendor, 0x3, value);
      if (s == EFI_SUCCESS) {
        written = value;
        expectWritten = true;
      }
    }
    CheckBooted(b);
    SetActiveDriver(nullptr);
  }
  Check(flash.BitSetViolations() == 0);
  Boot again = BootOn(in, flash, false);
  CheckBooted(again);
  // A value the driver accepted is on flash: the next boot serves it.
  // Not so with LAYOUT_MEMORY_ONLY (flash is read, never written) and when
  // the store still has no "StdDefaults" at the next boot: start-up then
  // resets the store to its defaults, by design, every time.
  if (expectWritten && (in.Layout & 0x08) == 0) {
    Check(again.status == EFI_SUCCESS);
    host::VariableClient client(*again.platform);
    const bool reset =
        client.GetVariable(u"StdDefaults", DefaultsVendorGuid).Status == EFI_NOT_FOUND;
    const host::GetVariableReply reply = client.GetVariable(u"FuzzValue", kVendor);
    Check(reset || (reply.Status == EFI_SUCCESS && reply.Data == written));
  }
  SetActiveDriver(nullptr);
  Check(flash.BitSetViolations() == 0);
  return 0;
}

}  // namespace nvar::fuzz
