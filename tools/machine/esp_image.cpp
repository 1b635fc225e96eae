#include "tools/machine/esp_image.h"

#include <unistd.h>

#include "tools/cli/tool_error.h"
#include "tools/machine/child_process.h"

namespace nvar::tool {
namespace {

constexpr const char* kEspKibibytes = "8192";

// mkfs.fat lives in /usr/sbin, which an ordinary user's PATH may lack.
std::string SbinTool(const std::string& Name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
    const std::string path = dir + Name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return Name;
}

void Run(const std::vector<std::string>& Argv) {
  std::string output;
  int status = -1;
  try {
    status = RunToEnd(Argv, &output);
  } catch (const ToolError& e) {
    throw ToolError(kExitMachine, std::string(e.what()) + " (packages dosfstools, mtools)");
  }
  if (status != 0) {
    throw ToolError(kExitMachine, Argv[0] + " failed (status " + std::to_string(status) +
                                      "): " + output);
  }
}

}  // namespace

void BuildEsp(const std::string& Path, const std::vector<std::string>& Files) {
  Run({SbinTool("mkfs.fat"), "-C", Path, kEspKibibytes});
  std::vector<std::string> copy = {"mcopy", "-o", "-i", Path};
  copy.insert(copy.end(), Files.begin(), Files.end());
  copy.push_back("::/");
  Run(copy);
}

std::string ShellScriptLines(const std::string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)) out += "\r\n";
  return out;
}

}  // namespace nvar::tool
