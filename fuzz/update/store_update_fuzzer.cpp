// libFuzzer target: store images handed to the store-update protocol and
// new values of "StdDefaults", on one driver booted on flash with a built-in
// defaults file (so "StdDefaults" exists), put back from a checkpoint before
// every input.
//
// Input: u8 operation, then the image bytes (the rest of the input, in a
// heap block of exactly their size).
//   op % 4 == 0: ApplyStoreImage(image, Commit = bit 2 of op)
//   op % 4 == 1: SetVariable("StdDefaults", defaults vendor, NV+BS, image):
//                ValidateDefaultsImage judges it against the current one
//   op % 4 == 2: RelocateStore to areas named by the first 6 image bytes
//                (offsets in 4 KiB blocks inside the flash part and the size)
//   op % 4 == 3: ApplyStoreImage with commit, then the same image as
//                "StdDefaults"
// Afterwards the target traps on writes outside SMRAM blocks, a descriptor
// that points outside its image, an enumerated variable that cannot be
// read, a flash write that would set bits, and a memory image that no
// longer equals the flash area it came from after a committed image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/smm/booted_world.h"
#include "host/platform/variable_client.h"
#include "nvar/store_update_protocol_table.h"
#include "nvar/variable_guids.h"
#include "tools/image/store_image_builder.h"

namespace nvar::fuzz {
namespace {

constexpr UINTN kArea = 0x4000;

std::vector<UINT8> Defaults() {
  tool::VariableEntry lang;
  lang.Name = u"PlatformLang";
  lang.Guid = EFI_GLOBAL_VARIABLE;
  lang.Attributes = 0x7;
  lang.Data = {'e', 'n', 0};
  tool::VariableEntry timeout = lang;
  timeout.Name = u"Timeout";
  timeout.Data = {5, 0};
  return tool::BuildDefaultsImage({lang, timeout});
}

struct World {
  BootedWorld booted{kArea, 768u << 10, Defaults()};
  StoreUpdateProtocol* protocol = nullptr;
  World() {
    void* interface = nullptr;
    Check(!EFI_ERROR(booted.Platform().SmmProtocols().Locate(&STORE_UPDATE_PROTOCOL_GUID, nullptr,
                                                              &interface)));
    protocol = static_cast<StoreUpdateProtocol*>(interface);
    host::VariableClient client(booted.Platform());
    const uint8_t value[] = {1, 2, 3};
    client.SetVariable(u"Kept", EFI_GLOBAL_VARIABLE, 0x7, value);  // not a global name: refused
    client.SetVariable(u"Boot0001", EFI_GLOBAL_VARIABLE, 0x7, value);
    client.SetVariable(u"Own", DefaultsVendorGuid, 0x3, value);
    Check(client.GetVariable(u"StdDefaults", DefaultsVendorGuid).Status == EFI_SUCCESS);
    booted.Take();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static World* world = new World();
  if (Size == 0) return 0;
  world->booted.Restore(0);
  host::HostPlatform& platform = world->booted.Platform();
  const uint8_t op = Data[0];
  std::vector<uint8_t> image(Data + 1, Data + Size);
  host::VariableClient client(platform);
  switch (op % 4) {
    case 0:
      world->protocol->ApplyStoreImage(world->protocol, image.empty() ? nullptr : image.data(),
                                       image.size(), (op & 4) != 0);
      break;
    case 1:
      client.SetVariable(u"StdDefaults", DefaultsVendorGuid, 0x3, image);
      break;
    case 2: {
      uint8_t a[6] = {};
      if (!image.empty()) std::memcpy(a, image.data(), image.size() < 6 ? image.size() : 6);
      const UINT64 base = world->booted.Flash().Base();
      const UINTN block = 0x1000;
      world->protocol->RelocateStore(world->protocol, base + (a[0] % 8) * block,
                                     a[1] & 1 ? 0 : base + (a[2] % 8) * block,
                                     ((a[3] | a[4] << 8) % 9) * block);
      break;
    }
    default:
      world->protocol->ApplyStoreImage(world->protocol, image.empty() ? nullptr : image.data(),
                                       image.size(), true);
      client.SetVariable(u"StdDefaults", DefaultsVendorGuid, 0x3, image);
      break;
  }
  DriverState& driver = world->booted.Driver();
  CheckStore(driver.Stores->Nv, false);
  CheckStore(driver.Stores->Volatile, false);
  CheckEnumeration(driver, true);
  Check(platform.Smram().VerifyPattern().Clean());
  Check(platform.Smram().BadFrees() == 0);
  Check(world->booted.Flash().BitSetViolations() == 0);
  return 0;
}

}  // namespace nvar::fuzz
