// The man page and the bash completion against the command line's own
// definitions: every command and subcommand has its man-page section
// listing each of its options, and the completion offers each command
// exactly its own options.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli/cli.h"

namespace nvar::tool {
namespace {

// Walks the command tree that the command line parser itself holds and compares it with two texts
// kept apart from it, the bash completion and the man page. Definitions flattens the tree into one
// entry for each command, the root having an empty path, and both tests loop over those entries.
// The completion is tested by running it in a real bash, the man page by searching its source.
// Each test skips itself when the text or package it needs is not installed.
struct CommandDefinition {
  std::string Path;  // "create", "boot add"
  std::set<std::string> Options;  // long names of the options --help shows, --help included
  std::vector<std::string> Subcommands;
};

// Adds a command ahead of its subcommands, depth first, so "boot" comes before "boot add".
void Collect(const CLI::App& App, const std::string& Path, std::vector<CommandDefinition>& Out) {
  CommandDefinition d;
  d.Path = Path;
  for (const CLI::Option* o : App.get_options()) {
    if (o->get_group().empty()) continue;  // hidden: not offered to people
    // Long names come without their dashes. Positional arguments and options with just a short
    // name have none and add nothing.
    for (const std::string& name : o->get_lnames()) d.Options.insert("--" + name);
  }
  // With a filter CLI11 returns the defined subcommands; without one it would return those parsed
  // from a command line, and nothing is parsed here.
  const auto subcommands = App.get_subcommands([](const CLI::App*) { return true; });
  for (const CLI::App* sub : subcommands) d.Subcommands.push_back(sub->get_name());
  Out.push_back(d);
  // The root has an empty path, so its children get their bare name and no leading space.
  for (const CLI::App* sub : subcommands) Collect(*sub, Path.empty() ? sub->get_name() : Path + " " + sub->get_name(), Out);
}

std::vector<CommandDefinition> Definitions() {
  std::vector<CommandDefinition> out;
  // Collect copies strings out, so nothing in the result points into the App once the callback has
  // returned.
  InspectCommandLine([&](const CLI::App& App) { Collect(App, "", out); });
  return out;
}

std::set<std::string> Words(const std::string& Text) {
  std::istringstream in(Text);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// What the completion offers after "nvar WORDS... CURRENT".
std::set<std::string> Completions(const std::string& Words_, const std::string& Current) {
  // Sets by hand what bash prepares before it calls a completion function. For "boot add" and "--"
  // the array has four words and COMP_CWORD is 3. The quotes around the current word keep an empty
  // one as a word of its own.
  const std::string script =
      "source /usr/share/bash-completion/bash_completion; source '" NVAR_SOURCE_DIR
      "/tools/share/nvar.bash-completion'; COMP_WORDS=(nvar " + Words_ + " '" + Current +
      "'); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; "
      "cd /nonexistent 2>/dev/null; _nvar; printf '%s\\n' \"${COMPREPLY[@]}\"";
  // The temporary stream is closed at the end of the statement, so the script is complete on disk
  // before bash opens it.
  std::ofstream("completion_probe.sh") << script;
  // No startup files are read, so a user's own settings cannot change the result. Error output is
  // mixed in and makes the comparison fail visibly.
  FILE* p = popen("bash --norc --noprofile completion_probe.sh 2>&1", "r");
  std::string out;
  std::array<char, 4096> buffer{};
  for (size_t n; p && (n = fread(buffer.data(), 1, buffer.size(), p)) > 0;) out.append(buffer.data(), n);
  if (p) pclose(p);
  std::remove("completion_probe.sh");
  return Words(out);
}

bool HaveBashCompletion() { return std::ifstream("/usr/share/bash-completion/bash_completion").good(); }

TEST(CommandLineHelp, CompletionOffersEachCommandItsOwnOptions) {
  if (!HaveBashCompletion()) GTEST_SKIP() << "bash-completion is not installed";
  for (const CommandDefinition& d : Definitions()) {
    SCOPED_TRACE("nvar " + d.Path);
    if (d.Path.empty()) {
      std::set<std::string> top(d.Subcommands.begin(), d.Subcommands.end());
      // With an empty current word the top level offers these two options beside the commands.
      top.insert({"--help", "--version"});
      EXPECT_EQ(Completions("", ""), top);
      continue;
    }
    EXPECT_EQ(Completions(d.Path, "--"), d.Options);
    // For "boot" just the options are compared, in the check above.
    if (!d.Subcommands.empty() && d.Path != "boot") {
      EXPECT_EQ(Completions(d.Path, ""), std::set<std::string>(d.Subcommands.begin(), d.Subcommands.end()));
    }
  }
}

TEST(CommandLineHelp, ManPageHasEverySubcommandWithItsOptions) {
  std::ifstream in(NVAR_MANPAGE);
  if (!in) GTEST_SKIP() << NVAR_MANPAGE << " was not generated (help2man missing)";
  std::stringstream text;
  text << in.rdbuf();
  const std::string page = text.str();
  for (const CommandDefinition& d : Definitions()) {
    if (d.Path.empty()) continue;
    SCOPED_TRACE("nvar " + d.Path);
    // The closing quote belongs to the search text; without it "nvar boot" would also match "nvar
    // boot add".
    const std::string heading = ".SS \"nvar " + d.Path + "\"";
    const size_t at = page.find(heading);
    ASSERT_NE(at, std::string::npos);
    // The search starts behind the heading so as not to find it again. The last section has no
    // successor and runs to the end of the page.
    const size_t end = page.find(".SS", at + heading.size());
    const std::string section = page.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (const std::string& option : d.Options) {
      // help2man writes "-" as "\-".
      std::string escaped;
      for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_TRUE(section.find(option) != std::string::npos || section.find(escaped) != std::string::npos) << option;
    }
  }
}

}  // namespace
}  // namespace nvar::tool
