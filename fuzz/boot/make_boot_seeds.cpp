// Writes the seed corpus of boot_input_fuzzer into the directory given as
// the only argument: flash parts the driver itself formatted and filled
// (one and two areas, after a reclaim, with a defaults file), HOBs that
// carry variables, and the hand-over images of the non-SMM half.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/boot/boot_fuzz_input.h"
#include "fuzz/seed_file.h"
#include "host/platform/hob_guids.h"
#include "host/platform/host_platform.h"
#include "host/platform/variable_client.h"
#include "nvar/variable_guids.h"
#include "smm/driver_entry.h"
#include "support/driver_instance.h"
#include "tools/image/store_image_builder.h"

namespace {

using nvar::fuzz::BootInput;
using nvar::fuzz::kBootArea;
namespace h = nvar::host;

const nvar::EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Boots on an erased part, writes Writes values of ValueSize bytes, and
// returns the part's bytes.
std::vector<uint8_t> Filled(bool Single, int Writes, size_t ValueSize,
                            const std::vector<uint8_t>* Defaults = nullptr) {
  // The part is declared outside the inner block so that it outlives the platform booted on it and
  // can still be read at the end. One area gives 0x2000 bytes, two give 0x4000.
  h::NorFlash flash((Single ? 1 : 2) * kBootArea);
  {
    h::HostPlatformOptions options;
    options.Flash = &flash;
    if (Defaults != nullptr) options.FirmwareDefaults = *Defaults;
    h::HostPlatform platform(options);
    platform.AddFlashNvramHob(kBootArea, 0, !Single);
    nvar::SetActiveDriver(nullptr);
    // When start-up fails, the writes are skipped and the part is returned as the driver left it.
    if (platform.RunEntry(nvar::NvarDriverEntry) == nvar::EFI_SUCCESS) {
      h::VariableClient client(platform);
      for (int i = 0; i < Writes; ++i) {
        // Names cycle through VarA to VarE while the attributes follow the parity of i: i = 0 sets
        // VarA with 0x3, and i = 5 comes back to VarA with 0x7. Statuses are ignored, so a refused
        // write does not stop the filling.
        const std::u16string name = u"Var" + std::u16string(1, char16_t(u'A' + i % 5));
        client.SetVariable(name, kVendor, i % 2 ? 0x7 : 0x3,
                           std::vector<uint8_t>(ValueSize, static_cast<uint8_t>(i)));
      }
      const uint8_t one[] = {1};
      client.SetVariable(u"Deleted", kVendor, 0x3, one);
      client.DeleteVariable(u"Deleted", kVendor);
    }
    // Cleared while the platform still exists, so that no active driver is left pointing into a
    // platform that is gone.
    nvar::SetActiveDriver(nullptr);
  }
  return std::vector<uint8_t>(flash.Content().begin(), flash.Content().end());
}

std::vector<uint8_t> PeiRecord(const std::u16string& Name, const std::vector<uint8_t>& Data) {
  // Size (name bytes with terminator + data), vendor GUID, name, data.
  std::vector<uint8_t> out;
  // The size leaves out its own two bytes and the GUID. PeiVar with three data bytes has 2 * (6 +
  // 1) = 14 name bytes, so size is 17, stored as 11 00, and the whole record takes 2 + 16 + 17 =
  // 35 bytes.
  const size_t nameBytes = 2 * (Name.size() + 1);
  const size_t size = nameBytes + Data.size();
  out.push_back(static_cast<uint8_t>(size));
  out.push_back(static_cast<uint8_t>(size >> 8));
  const auto* g = reinterpret_cast<const uint8_t*>(&kVendor);
  out.insert(out.end(), g, g + 16);
  for (char16_t c : Name) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), Data.begin(), Data.end());
  return out;
}

bool Write(const std::string& Dir, const std::string& Name, const BootInput& In) {
  const std::vector<uint8_t> bytes = nvar::fuzz::EncodeBoot(In);
  return nvar::fuzz::WriteSeed(Dir, Name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  nvar::tool::VariableEntry lang;
  lang.Name = u"PlatformLang";
  lang.Guid = nvar::EFI_GLOBAL_VARIABLE;
  lang.Attributes = 0x7;
  lang.Data = {'e', 'n', 0};
  // Copied from lang to keep its GUID and attributes; only the name and data are replaced.
  nvar::tool::VariableEntry timeout = lang;
  timeout.Name = u"Timeout";
  timeout.Data = {5, 0};
  const std::vector<uint8_t> defaults = nvar::tool::BuildDefaultsImage({lang, timeout});

  bool ok = true;
  BootInput erased;
  // Bit 6 asks the target to write after the boot and boot again; seeds copied from this one
  // inherit it. Flash stays empty, which the target pads with 0xFF to an erased part.
  erased.Flags = 0x40;
  // The &= does not short-circuit, so one failed write still lets the remaining seeds be
  // attempted.
  ok &= Write(dir, "erased", erased);
  BootInput dual = erased;
  dual.Flash = Filled(false, 6, 200);
  ok &= Write(dir, "dual", dual);
  BootInput reclaimed = erased;
  reclaimed.Flash = Filled(false, 12, 900);  // the backup area took over
  ok &= Write(dir, "dual-reclaimed", reclaimed);
  BootInput single = erased;
  // The flag has to agree with the one-area part made below, because the target sizes its flash
  // from it.
  single.Flags |= 0x01;
  single.Flash = Filled(true, 12, 900);
  ok &= Write(dir, "single-reclaimed", single);
  BootInput withDefaults = erased;
  withDefaults.Flags |= 0x02;
  withDefaults.Defaults = defaults;
  withDefaults.Flash = Filled(false, 2, 100, &defaults);
  ok &= Write(dir, "defaults", withDefaults);
  BootInput resetDefaults = withDefaults;
  resetDefaults.Layout = 0x2;  // LAYOUT_RESET_DEFAULTS
  ok &= Write(dir, "reset-defaults", resetDefaults);
  BootInput missingDefaults = withDefaults;
  missingDefaults.Flash = Filled(false, 2, 100);  // no StdDefaults: rebuilt from the file
  ok &= Write(dir, "missing-defaults", missingDefaults);
  BootInput hobs = dual;
  const std::vector<uint8_t> store = Filled(true, 2, 50);
  // Kinds 0 and 2 select the PEI variable HOB and the plain HOB variable store. The slice covers
  // bytes 72 to 583 of the part, well inside its 0x2000 bytes.
  hobs.Hobs = {{0, PeiRecord(u"PeiVar", {1, 2, 3})},
               {0, PeiRecord(u"KovPeiVarStr", {4})},
               {2, std::vector<uint8_t>(store.begin() + 72, store.begin() + 72 + 512)}};
  ok &= Write(dir, "hobs", hobs);
  BootInput peer = erased;
  // Assigned rather than ORed, so the inherited 0x40 is dropped.
  peer.Flags = 0x20 | 0x10;  // memory-only, peer images from the input
  peer.Peer = std::vector<uint8_t>(0x10000, 0xFF);
  ok &= Write(dir, "peer-images", peer);
  BootInput commit = dual;
  // With the inherited 0x40 the flags become 0x4C, on the same flash content as the dual seed.
  commit.Flags |= 0x04 | 0x08;
  ok &= Write(dir, "commit-peer", commit);
  if (!ok) {
    std::fprintf(stderr, "cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
