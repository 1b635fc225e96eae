#include "tests/firmware/shell_console.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

namespace nvar::tool::test {
namespace {

const char* kGlobalGuid = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
const char* kPrompt = "Shell> ";

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Text;
}

}  // namespace

std::string PlainConsole(const std::string& Text) {
  static const std::regex escape("\x1b\\[[0-9;=]*[A-Za-z]");
  std::string plain = std::regex_replace(Text, escape, "");
  plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
  return plain;
}

std::string CommandOutput(const std::string& Console, const std::string& Command) {
  const std::string echo = std::string(kPrompt) + Command + "\n";
  const size_t start = Console.find(echo);
  if (start == std::string::npos) return "";
  const size_t from = start + echo.size();
  const size_t end = Console.find(kPrompt, from);
  return Console.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

DumpedVariables ParseDmpstore(const std::string& Output) {
  static const std::regex header("^Variable (\\S+) '([^:]+):(.*)' DataSize = 0x([0-9A-Fa-f]+)$");
  static const std::regex row("^  [0-9A-F]{8}: ([0-9A-F -]{1,49})");
  DumpedVariables out;
  DumpedVariable* current = nullptr;
  std::istringstream lines(Output);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, header)) {
      std::string guid = Lower(m[2]);
      if (guid == "efiglobalvariable") guid = kGlobalGuid;
      current = &out[{guid, m[3]}];
      current->Attributes = m[1];
    } else if (current != nullptr && std::regex_search(line, m, row)) {
      std::istringstream bytes(std::regex_replace(std::string(m[1]), std::regex("-"), " "));
      std::string byte;
      while (bytes >> byte) current->Data.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
  }
  return out;
}

std::vector<DumpedBootOption> ParseBcfgDump(const std::string& Output) {
  static const std::regex option("^Option: [0-9A-F]+\\. Variable: (\\S+)");
  static const std::regex description("^  Desc +- (.*)$");
  std::vector<DumpedBootOption> out;
  std::istringstream lines(Output);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, option)) {
      out.push_back({m[1], ""});
    } else if (!out.empty() && std::regex_search(line, m, description)) {
      out.back().Description = m[1];
    }
  }
  return out;
}

}  // namespace nvar::tool::test
