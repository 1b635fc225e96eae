// Writes the seed corpus of tool_input_fuzzer into the directory given as
// the only argument: a JSON variable file, an image the tool's `create`
// layout describes (main and backup area with a few records), and the
// argument forms the README documents.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/image/flash_volume_format.h"
#include "tools/image/store_image_builder.h"
#include "tools/formats/variable_json.h"

namespace {

// Prefixes the seed with its selector byte. The fuzzer takes that byte modulo 7 to choose a parser
// and hands it only the rest, so selector 1 sends Bytes to the image check.
bool Write(const std::string& Dir, const std::string& Name, uint8_t Selector,
           const std::vector<uint8_t>& Bytes) {
  std::vector<uint8_t> out{Selector};
  out.insert(out.end(), Bytes.begin(), Bytes.end());
  return nvar::fuzz::WriteSeed(Dir, Name, out);
}

bool WriteText(const std::string& Dir, const std::string& Name, uint8_t Selector,
               const std::string& Text) {
  return Write(Dir, Name, Selector, std::vector<uint8_t>(Text.begin(), Text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  nvar::tool::VariableEntry timeout;
  timeout.Name = u"Timeout";
  timeout.Guid = nvar::EFI_GLOBAL_VARIABLE;
  timeout.Attributes = 7;
  timeout.Data = {5, 0};
  nvar::tool::VariableEntry db = timeout;
  db.Name = u"db";
  db.Guid = nvar::EFI_IMAGE_SECURITY_DATABASE_GUID;
  db.Attributes = 0x27;
  db.TimeValue = 1700000000;
  db.Digest = std::array<uint8_t, 32>{};

  std::vector<uint8_t> area = nvar::tool::BuildStoreArea(0x2000, 0xF0);
  nvar::tool::AppendVariables(area, 96, {timeout, db});
  std::vector<uint8_t> image = area;
  const std::vector<uint8_t> backup = nvar::tool::BuildStoreArea(0x2000, 0xFF);
  image.insert(image.end(), backup.begin(), backup.end());

  bool ok = true;
  ok &= WriteText(dir, "json", 0, nvar::tool::VariablesToJson({timeout, db}));
  // Names JSON carries only as \uXXXX escapes, beside a name that spells
  // an escape in plain characters.
  nvar::tool::VariableEntry high = timeout, low = timeout, spelled = timeout;
  high.Name = u"Ab\xD800";
  low.Name = u"\xDC00\xD83D\xDE00";
  spelled.Name = u"\\u0000D800\"";
  ok &= WriteText(dir, "json-surrogates", 0, nvar::tool::VariablesToJson({high, low, spelled}));
  ok &= WriteText(dir, "json-bad", 0, R"({"version": 2, "variables": [{"name": 1}]})");
  ok &= Write(dir, "image", 1, image);
  ok &= WriteText(dir, "hex", 2, "00ff10Ab");
  ok &= WriteText(dir, "name", 3, "Boot0001\xc3\xa9");
  ok &= WriteText(dir, "attributes", 4, "NV,BS,rt,AP");
  ok &= WriteText(dir, "attributes-number", 4, "0x27");
  ok &= WriteText(dir, "guid", 5, "8be4df61-93ca-11d2-aa0d-00e098032b8c");
  ok &= WriteText(dir, "guid-alias", 5, "morlock");
  ok &= WriteText(dir, "size", 6, "64K");
  if (!ok) {
    std::fprintf(stderr, "cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
