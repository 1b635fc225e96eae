#include "tools/machine/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/cli/tool_error.h"

extern char** environ;

namespace nvar::tool {
namespace {

std::vector<char*> CArgv(const std::vector<std::string>& Argv) {
  std::vector<char*> argv;
  for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

void ClosePair(int fds[2]) {
  if (fds[0] >= 0) close(fds[0]);
  if (fds[1] >= 0) close(fds[1]);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& Argv, ChildPipes Pipes) {
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  if ((Pipes.Input && pipe2(inPipe, O_CLOEXEC) != 0) ||
      (Pipes.Output && pipe2(outPipe, O_CLOEXEC) != 0)) {
    ClosePair(inPipe);
    ClosePair(outPipe);
    throw ToolError(kExitMachine, std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (Pipes.Input) posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  if (Pipes.Output) posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  std::vector<char*> argv = CArgv(Argv);
  const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (Pipes.Input) close(inPipe[0]);
  if (Pipes.Output) close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (failed != 0) {
    pid_ = -1;
    CloseInput();
    if (out_ >= 0) close(out_);
    out_ = -1;
    throw ToolError(kExitMachine, "cannot start " + Argv[0] + ": " + std::strerror(failed));
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    Kill();
    Wait();
  }
  CloseInput();
  if (out_ >= 0) close(out_);
}

void ChildProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool ChildProcess::Exited(int* Status) {
  if (!reaped_) {
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) reaped_ = true;
  }
  if (reaped_ && Status != nullptr) *Status = status_;
  return reaped_;
}

int ChildProcess::Wait() {
  while (!reaped_) {
    const pid_t r = waitpid(pid_, &status_, 0);
    if (r == pid_) reaped_ = true;
    if (r < 0 && errno != EINTR) break;
  }
  return status_;
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
}

int RunToEnd(const std::vector<std::string>& Argv, std::string* Output) {
  ChildProcess child(Argv, ChildPipes{false, true});
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(child.OutputFd(), buffer, sizeof buffer);
    if (n > 0 && Output != nullptr) Output->append(buffer, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  const int status = child.Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nvar::tool
