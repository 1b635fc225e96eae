// ChildProcess: a program started with an argument vector (never through a
// shell, so no argument is ever read as shell syntax), optionally with
// pipes to its standard input and from its standard output. It is ended
// by its process id: Kill sends SIGKILL to that pid only, and the
// destructor kills and reaps a child that still runs.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace nvar::tool {

struct ChildPipes {
  bool Input = false;   // a pipe to the child's standard input
  bool Output = false;  // a pipe from its standard output (standard error stays)
};

class ChildProcess {
 public:
  // Throws a ToolError (kExitMachine) when the program cannot be started.
  ChildProcess(const std::vector<std::string>& Argv, ChildPipes Pipes);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  int InputFd() const { return in_; }
  int OutputFd() const { return out_; }
  void CloseInput();

  // Non-blocking: true (and *Status, the wait status) once it has exited.
  bool Exited(int* Status);
  // Blocks until it has exited; its wait status.
  int Wait();
  void Kill();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs a program to its end with standard output and error captured
// together; its exit code (-1 when it did not exit normally).
int RunToEnd(const std::vector<std::string>& Argv, std::string* Output);

}  // namespace nvar::tool
