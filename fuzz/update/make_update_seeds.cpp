// Writes the seed corpus of store_update_fuzzer into the directory given as
// the only argument: store areas built by the tool's image builder (plain,
// with an authenticated variable, with boot options) as update images, bare
// store images as new "StdDefaults" values, and a few relocations.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "nvar/variable_guids.h"
#include "tools/image/flash_volume_format.h"
#include "tools/image/store_image_builder.h"

namespace {

using nvar::tool::VariableEntry;

VariableEntry Entry(const char16_t* Name, const nvar::EFI_GUID& Guid, uint32_t Attributes,
                    std::vector<uint8_t> Data) {
  VariableEntry e;
  e.Name = Name;
  e.Guid = Guid;
  e.Attributes = Attributes;
  e.Data = std::move(Data);
  return e;
}

bool Write(const std::string& Dir, const std::string& Name, uint8_t Op,
           const std::vector<uint8_t>& Image) {
  std::vector<uint8_t> bytes{Op};
  bytes.insert(bytes.end(), Image.begin(), Image.end());
  return nvar::fuzz::WriteSeed(Dir, Name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const nvar::EFI_GUID vendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  VariableEntry lang = Entry(u"PlatformLang", nvar::EFI_GLOBAL_VARIABLE, 0x7, {'e', 'n', 0});
  VariableEntry timeout = Entry(u"Timeout", nvar::EFI_GLOBAL_VARIABLE, 0x7, {5, 0});
  VariableEntry boot = Entry(u"Boot0002", nvar::EFI_GLOBAL_VARIABLE, 0x7, {9, 9, 9});
  VariableEntry own = Entry(u"Mine", vendor, 0x3, std::vector<uint8_t>(300, 0x42));
  VariableEntry db = Entry(u"db", nvar::EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, {1, 2});
  db.TimeValue = 1700000000;
  db.Digest = std::array<uint8_t, 32>{};

  // Update images are whole store areas of the store's size (16 KiB):
  // volume header, store file, records.
  auto area = [](const std::vector<VariableEntry>& Variables) {
    std::vector<uint8_t> a = nvar::tool::BuildStoreArea(0x4000, 0xF0);
    nvar::tool::AppendVariables(a, 96, Variables);
    return a;
  };
  const std::vector<uint8_t> plain = area({lang, timeout, own});
  const std::vector<uint8_t> rich = area({boot, own, db});
  // The current defaults restated, and with PlatformLang one byte longer.
  const std::vector<uint8_t> same = nvar::tool::BuildEmbeddedStore({lang, timeout});
  VariableEntry longer = lang;
  longer.Data = {'e', 'n', 'g', 0};
  const std::vector<uint8_t> grown = nvar::tool::BuildEmbeddedStore({longer, timeout});

  bool ok = true;
  ok &= Write(dir, "apply", 0, plain);
  ok &= Write(dir, "apply-commit", 4, plain);
  ok &= Write(dir, "apply-commit-rich", 4, rich);
  ok &= Write(dir, "defaults-same", 1, same);
  ok &= Write(dir, "defaults-grown", 1, grown);
  ok &= Write(dir, "defaults-other", 1, nvar::tool::BuildEmbeddedStore({lang, timeout, own}));
  ok &= Write(dir, "relocate", 2, {2, 0, 4, 2, 0, 0});
  ok &= Write(dir, "relocate-single", 2, {4, 1, 0, 4, 0, 0});
  ok &= Write(dir, "apply-then-defaults", 3, same);
  if (!ok) {
    std::fprintf(stderr, "cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
