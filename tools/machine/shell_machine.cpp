/*
 * Runs one QEMU machine from preparation to verdict. RunShellMachine fills the work folder with
 * the variable store, the scripts and the ESP, starts QEMU, then relays its output while watching
 * for text markers, signals and the deadline. Once the output ends it waits for the exit and reads
 * the trace QEMU left. The signal handler and the loop share only g_interrupted, so SignalWatch
 * must be in place before QEMU starts.
 */
#include "tools/machine/shell_machine.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/cli/tool_error.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/machine/child_process.h"
#include "tools/machine/esp_image.h"
#include "tools/machine/firmware_files.h"

namespace nvar::tool {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the Shell prints while it counts down before startup.nsh ("Press ESC
// in 5 seconds ...", with colour codes inside).
constexpr const char* kCountdown = "Press ";
constexpr const char* kGuestShutdown = "qemu_system_shutdown_request reason=6";
// Only the end of the output is kept, so that a marker split between two reads is still found. It
// must exceed the longest marker searched for there: kDriverStartedLine has 26 characters.
constexpr size_t kTailKept = 256;

volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int) { g_interrupted = 1; }

// Catches SIGINT, SIGTERM and SIGHUP for its lifetime (without restarting
// system calls, so the wait for output wakes up), and ignores SIGPIPE.
class SignalWatch {
 public:
  // Clears the flag so a signal from an earlier run cannot end this one, and keeps the old
  // handlers for the destructor. With SIGPIPE ignored, a write to a QEMU that has gone fails
  // instead of killing the tool.
  SignalWatch() {
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &old_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe_);
  }
  ~SignalWatch() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> old_{};
  struct sigaction oldPipe_ {};
};

void WriteText(const fs::path& Path, const std::string& Text) {
  WriteFileAtomically(Path.string(), std::vector<uint8_t>(Text.begin(), Text.end()));
}

// `reset -s` stands after endif, so the machine powers off even when the driver fails to load and
// the script is skipped.
std::string StartupScript(bool WithScript) {
  std::string s = "load fs0:\\NvarDxe.efi\n";
  if (WithScript) {
    s += "if %lasterror% == 0 then\n  fs0:\\script.nsh\nendif\nreset -s\n";
  }
  return ShellScriptLines(s);
}

std::vector<std::string> QemuArgv(const MachineFiles& Files, const ShellMachineOptions& O,
                                  const fs::path& Vars, const fs::path& Esp,
                                  const fs::path& Trace) {
  return {Files.Qemu, "-machine", "q35", "-accel", "tcg", "-m", "256", "-display", "none",
          "-serial", "stdio", "-monitor", "none", "-no-reboot", "-net", "none",
          "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + Files.OvmfCode,
          "-drive", "if=pflash,format=raw,unit=1,file=" + Vars.string(),
          "-drive", "format=raw,if=virtio,file=" + Esp.string(),
          // The image written in place is under nvar's own image lock, which
          // QEMU's locking of the same file would refuse.
          "-drive", std::string("format=raw,if=virtio,cache=") +
                        (O.FlushToHost ? "writeback,file.locking=off" : "unsafe") +
                        ",file=" + O.Disk,
          "-trace", "qemu_system_shutdown_request", "-D", Trace.string()};
}

// A trace that is missing or empty reads as no power-off.
bool GuestPoweredOff(const fs::path& Trace) {
  std::ifstream in(Trace);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find(kGuestShutdown) != std::string::npos;
}

// A ',' in a drive's file name would end QEMU's option value there.
void RefuseCommas(const std::string& Path) {
  if (Path.find(',') != std::string::npos) {
    throw UsageError("a path given to QEMU may not contain ',': " + Path);
  }
}

}  // namespace

MachineResult RunShellMachine(const ShellMachineOptions& O) {
  const MachineFiles files = LocateMachineFiles();
  const fs::path work = O.WorkDir;
  const fs::path vars = work / "OVMF_VARS.fd";
  const fs::path esp = work / "esp.img";
  const fs::path trace = work / "qemu-trace.log";
  const bool scripted = !O.Script.empty();
  // The variable store, the ESP and the trace lie under WorkDir, so checking it covers them.
  for (const std::string& p : {O.Disk, files.OvmfCode, O.WorkDir}) RefuseCommas(p);

  // QEMU writes to this copy; the installed template stays as it is for the next run.
  fs::copy_file(files.OvmfVars, vars, fs::copy_options::overwrite_existing);
  WriteText(work / "startup.nsh", StartupScript(scripted));
  std::vector<std::string> espFiles = {files.Driver, (work / "startup.nsh").string()};
  espFiles.insert(espFiles.end(), O.EspFiles.begin(), O.EspFiles.end());
  if (scripted) {
    const auto bytes = ReadWholeFile(O.Script, kExitUsage, kMaxScriptBytes, kScriptLimitText);
    WriteText(work / "script.nsh", ShellScriptLines(std::string(bytes.begin(), bytes.end())));
    espFiles.push_back((work / "script.nsh").string());
  }
  BuildEsp(esp.string(), espFiles);

  SignalWatch signals;
  ChildProcess qemu(QemuArgv(files, O, vars, esp, trace), ChildPipes{scripted, true});
  MachineResult result;
  const auto deadline = Clock::now() + std::chrono::seconds(O.TimeoutSeconds);
  const auto timeUp = [&] { return O.TimeoutSeconds != 0 && Clock::now() >= deadline; };
  // QEMU ended by the tool, on a timeout or an interruption.
  const auto endQemu = [&](MachineOutcome Outcome) {
    qemu.Kill();
    qemu.Wait();
    result.Outcome = Outcome;
    return result;
  };
  std::string tail;
  bool keySent = false;
  for (;;) {
    if (g_interrupted) return endQemu(MachineOutcome::Interrupted);
    if (timeUp()) return endQemu(MachineOutcome::Timeout);
    pollfd fd{qemu.OutputFd(), POLLIN, 0};
    // The 200 ms limit brings the loop back to the signal and deadline checks while the guest is
    // silent.
    const int ready = poll(&fd, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(qemu.OutputFd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // QEMU closed its output: it is ending
    const std::string chunk(buffer, static_cast<size_t>(n));
    (void)!write(STDOUT_FILENO, chunk.data(), chunk.size());
    tail += chunk;
    // Searched before the trim below: a chunk of up to 4096 bytes may hold a marker well before
    // its last 256.
    if (!result.DriverStarted && tail.find(kDriverStartedLine) != std::string::npos) {
      result.DriverStarted = true;
    }
    // keySent limits this to one key: "Press " can stay in the tail over several reads, and a
    // second carriage return would go to the Shell as input.
    if (scripted && !keySent && tail.find(kCountdown) != std::string::npos) {
      (void)!write(qemu.InputFd(), "\r", 1);
      keySent = true;
    }
    if (tail.size() > kTailKept) tail.erase(0, tail.size() - kTailKept);
  }
  // The output ended: wait for the exit, still within the time allowed.
  int status = 0;
  // QEMU may close its output a little before it exits, so this polls every 10 ms rather than
  // blocking, which keeps signals and the deadline in force.
  while (!qemu.Exited(&status)) {
    if (g_interrupted) return endQemu(MachineOutcome::Interrupted);
    if (timeUp()) return endQemu(MachineOutcome::Timeout);
    usleep(10000);
  }
  // Outcome is still Failed here, its default, so only the reason needs filling in.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.Reason = WIFEXITED(status) ? "QEMU exited with status " + std::to_string(WEXITSTATUS(status))
                                      : "QEMU was killed by signal " + std::to_string(WTERMSIG(status));
    return result;
  }
  // Exit status 0 is not enough, as a guest reset under -no-reboot also ends QEMU normally; only
  // the trace tells them apart.
  if (!GuestPoweredOff(trace)) {
    result.Reason = "the machine reset or crashed instead of powering off";
    return result;
  }
  result.Outcome = MachineOutcome::PoweredOff;
  return result;
}

}  // namespace nvar::tool
