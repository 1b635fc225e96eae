// Runs the built nvar binary the way a script does and captures its exit
// status and output; each test works in a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nvar::tool::test {

struct RunResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// A program started in the background; its output goes to two files.
struct Spawned {
  int Pid = -1;
  std::string Program;
  std::string OutPath;
  std::string ErrPath;
};
// Starts Argv in Directory without waiting; OutputStem names its output
// files there. Safe to call from several threads.
Spawned SpawnProgram(const std::vector<std::string>& Argv, const std::string& Directory,
                     const std::map<std::string, std::string>& Env, const std::string& OutputStem);
Spawned SpawnNvar(const std::vector<std::string>& Args, const std::string& Directory,
                  const std::string& OutputStem, const std::map<std::string, std::string>& Env = {});
// Waits for a started program and collects its status and output.
RunResult WaitFor(const Spawned& Child);

// Runs nvar with Args in Directory.
RunResult RunNvar(const std::vector<std::string>& Args, const std::string& Directory);
// Runs any program found on PATH; Env entries are added to its environment.
RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& Directory,
                     const std::map<std::string, std::string>& Env = {});

std::vector<uint8_t> ReadFile(const std::string& Path);
void WriteFile(const std::string& Path, const std::string& Text);

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs nvar in the test directory; file names are relative to it.
  RunResult Nvar(const std::vector<std::string>& Args) { return RunNvar(Args, dir_); }
  // Runs nvar and expects exit status 0.
  RunResult Ok(const std::vector<std::string>& Args);
  std::string Path(const std::string& Name) const { return dir_ + "/" + Name; }
  // Creates "image.img" with a main and a backup area.
  void CreateImage(const std::vector<std::string>& Extra = {});

  std::string dir_;
};

}  // namespace nvar::tool::test
