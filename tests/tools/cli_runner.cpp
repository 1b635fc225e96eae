/*
 * Starts programs with posix_spawn and gathers their exit status and output through files in the
 * test directory. SpawnProgram does the starting and WaitFor the collecting; the other run
 * functions combine the two, and the CliTest methods build on them with a temporary directory per
 * test. A started child must be waited for once, since its status is available only then and its
 * output files are complete only after it ends.
 */
#include "tests/tools/cli_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace nvar::tool::test {
namespace {

// A file that cannot be opened gives an empty string; binary mode keeps each byte as it is.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

Spawned SpawnProgram(const std::vector<std::string>& Argv, const std::string& Directory,
                     const std::map<std::string, std::string>& Env, const std::string& OutputStem) {
  Spawned child;
  child.OutPath = Directory + "/" + OutputStem + ".stdout";
  child.ErrPath = Directory + "/" + OutputStem + ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child runs in Directory, so relative file names resolve there.
  posix_spawn_file_actions_addchdir_np(&actions, Directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, child.OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, child.ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // All strings are in place before pointers to them are taken, because a growing vector moves its
  // strings and would leave the pointers dangling.
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  for (const auto& [k, v] : Env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = Argv;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&child.Pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed start is recorded as pid -1, which WaitFor turns into an error text with Status still
  // at -1.
  if (rc != 0) child.Pid = -1;
  child.Program = Argv[0];
  return child;
}

RunResult WaitFor(const Spawned& Child) {
  RunResult result;
  if (Child.Pid < 0) {
    result.Err = "cannot start " + Child.Program;
    return result;
  }
  int status = 0;
  waitpid(Child.Pid, &status, 0);
  // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Out = Slurp(Child.OutPath);
  result.Err = Slurp(Child.ErrPath);
  return result;
}

// Each call overwrites the same ".run" files, so calls in one directory must not overlap; a
// background child needs another stem.
RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& Directory,
                     const std::map<std::string, std::string>& Env) {
  return WaitFor(SpawnProgram(Argv, Directory, Env, ".run"));
}

Spawned SpawnNvar(const std::vector<std::string>& Args, const std::string& Directory,
                  const std::string& OutputStem, const std::map<std::string, std::string>& Env) {
  std::vector<std::string> argv = {NVAR_TOOL_BINARY};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return SpawnProgram(argv, Directory, Env, OutputStem);
}

RunResult RunNvar(const std::vector<std::string>& Args, const std::string& Directory) {
  std::vector<std::string> argv = {NVAR_TOOL_BINARY};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return RunProgram(argv, Directory);
}

std::vector<uint8_t> ReadFile(const std::string& Path) {
  const std::string text = Slurp(Path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void WriteFile(const std::string& Path, const std::string& Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

void CliTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nvar-cli-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern then holds the real directory name.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void CliTest::TearDown() {
  std::error_code ec;
  // The error_code overload reports failure without throwing out of TearDown.
  std::filesystem::remove_all(dir_, ec);
}

RunResult CliTest::Ok(const std::vector<std::string>& Args) {
  RunResult r = Nvar(Args);
  std::string command;
  for (const std::string& a : Args) command += a + " ";
  // EXPECT records the failure and lets the test go on, so callers still get the result.
  EXPECT_EQ(r.Status, 0) << "nvar " << command << "\nstdout: " << r.Out << "\nstderr: " << r.Err;
  return r;
}

void CliTest::CreateImage(const std::vector<std::string>& Extra) {
  std::vector<std::string> args = {"create", "image.img"};
  args.insert(args.end(), Extra.begin(), Extra.end());
  Ok(args);
}

}  // namespace nvar::tool::test
