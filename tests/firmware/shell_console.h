// Reading the UEFI Shell's console as `nvar shell` prints it: colour codes
// taken out, the variables `dmpstore` prints, the entries `bcfg boot dump`
// prints, and the output of one command.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nvar::tool::test {

// The text without ANSI escape sequences and carriage returns.
std::string PlainConsole(const std::string& Text);

// What one command printed: the lines after the first prompt line that
// echoes Command, up to the next prompt.
std::string CommandOutput(const std::string& Console, const std::string& Command);

struct DumpedVariable {
  std::string Attributes;  // as dmpstore spells them: "NV+RT+BS"
  std::vector<uint8_t> Data;
};
// (lower-case GUID, name) → variable, from dmpstore output; the alias
// EFIGlobalVariable is read as 8be4df61-93ca-11d2-aa0d-00e098032b8c.
using DumpedVariables = std::map<std::pair<std::string, std::string>, DumpedVariable>;
DumpedVariables ParseDmpstore(const std::string& Output);

struct DumpedBootOption {
  std::string Variable;     // "Boot0002"
  std::string Description;
};
std::vector<DumpedBootOption> ParseBcfgDump(const std::string& Output);

}  // namespace nvar::tool::test
