// nvar secureboot status: the audit of one image in full, or of many images
// (files, or the files of directories) at once over every core (a worker process per image): one line
// per image, one JSON line each with --json, then a summary table. An image
// that cannot be read gets its error in its line and never stops the run.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#include "tools/commands/secureboot_commands.h"
#include "tools/image/image_session.h"
#include "tools/secureboot/known_test_keys.h"
#include "tools/secureboot/secure_boot_report.h"

namespace nvar::tool {
namespace {

struct Audit {
  std::string Image;
  nlohmann::json Report;  // null when the image could not be read
  std::string Error;
  int ErrorStatus = 0;
};

SecureBootReport AuditImage(const std::string& Path, Phase Lifecycle, const KnownTestKeys& Keys) {
  LoadedImage image = LoadImage(Path, false, LockMode::Shared);
  auto session = BootDriverReadOnly(image, Lifecycle);
  return ReadSecureBootReport(*session, std::time(nullptr), &Keys);
}

// The files named: each file as given, each directory's regular files in
// name order.
std::vector<std::string> ImageFiles(const std::vector<std::string>& Arguments, bool& AnyDirectory) {
  std::vector<std::string> files;
  for (const std::string& a : Arguments) {
    std::error_code error;
    if (!std::filesystem::is_directory(a, error)) {
      files.push_back(a);
      continue;
    }
    AnyDirectory = true;
    std::vector<std::string> inside;
    for (const auto& e : std::filesystem::directory_iterator(a, error)) {
      if (e.is_regular_file(error)) inside.push_back(e.path().string());
    }
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  }
  return files;
}

// The audit of one image as the worker sends it: the report's JSON, or the
// error and its exit status.
nlohmann::json AuditMessage(const std::string& Path, Phase Lifecycle, const KnownTestKeys& Keys) {
  try {
    return {{"report", SecureBootReportJson(AuditImage(Path, Lifecycle, Keys))}};
  } catch (const ToolError& e) {
    return {{"error", e.what()}, {"status", e.Status()}};
  } catch (const std::exception& e) {
    return {{"error", e.what()}, {"status", kExitBadImage}};
  }
}

struct Worker {
  pid_t Pid = -1;
  int Fd = -1;
  size_t Index = 0;
  std::string Received;
};

// Every image in its own worker process, as many at a time as there are
// cores: the driver and its host platform are one per process.
std::vector<Audit> AuditAll(const std::vector<std::string>& Files, Phase Lifecycle,
                            const KnownTestKeys& Keys) {
  std::vector<Audit> audits(Files.size());
  const size_t parallel = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Worker> running;
  size_t next = 0;
  std::cout.flush();
  std::cerr.flush();
  while (next < Files.size() || !running.empty()) {
    while (next < Files.size() && running.size() < parallel) {
      audits[next].Image = Files[next];
      int fds[2];
      if (pipe(fds) != 0) throw IoError("status: no pipe for a worker");
      const pid_t pid = fork();
      if (pid < 0) throw IoError("status: cannot start a worker process");
      if (pid == 0) {
        close(fds[0]);
        const std::string message = AuditMessage(Files[next], Lifecycle, Keys).dump();
        for (size_t done = 0; done < message.size();) {
          const ssize_t n = write(fds[1], message.data() + done, message.size() - done);
          if (n <= 0) _exit(1);
          done += static_cast<size_t>(n);
        }
        _exit(0);
      }
      close(fds[1]);
      running.push_back({pid, fds[0], next, {}});
      ++next;
    }
    std::vector<pollfd> polls;
    for (const Worker& w : running) polls.push_back({w.Fd, POLLIN, 0});
    if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR) throw IoError("status: poll");
    for (size_t i = polls.size(); i-- > 0;) {
      if (polls[i].revents == 0) continue;
      Worker& w = running[i];
      char buffer[65536];
      const ssize_t n = read(w.Fd, buffer, sizeof buffer);
      if (n > 0) {
        w.Received.append(buffer, static_cast<size_t>(n));
        continue;
      }
      close(w.Fd);
      int status = 0;
      waitpid(w.Pid, &status, 0);
      Audit& a = audits[w.Index];
      const auto message = nlohmann::json::parse(w.Received, nullptr, false);
      if (!message.is_discarded() && message.contains("report")) {
        a.Report = message["report"];
      } else if (!message.is_discarded() && message.contains("error")) {
        a.Error = message["error"].get<std::string>();
        a.ErrorStatus = message["status"].get<int>();
      } else {
        a.Error = "the audit stopped without a result";
        a.ErrorStatus = kExitBadImage;
      }
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return audits;
}

void PrintSummary(std::ostream& Out, const std::vector<Audit>& Audits) {
  size_t width = 5;
  for (const Audit& a : Audits) width = std::max(width, a.Image.size());
  Out << std::left << std::setw(static_cast<int>(width)) << "IMAGE"
      << "  MODE      SECURE BOOT  PK   WARNINGS\n";
  size_t unreadable = 0, warned = 0;
  for (const Audit& a : Audits) {
    Out << std::left << std::setw(static_cast<int>(width)) << a.Image << "  ";
    if (a.Report.is_null()) {
      ++unreadable;
      Out << "error: " << a.Error << "\n";
      continue;
    }
    const nlohmann::json& r = a.Report;
    const size_t warnings = r["warnings"].size();
    if (warnings > 0) ++warned;
    Out << std::setw(8) << r["mode"].get<std::string>() << "  " << std::setw(11)
        << (r["secure_boot"].get<bool>() ? "on" : "off") << "  " << std::setw(3)
        << (r["platform_key_enrolled"].get<bool>() ? "yes" : "no") << "  " << warnings << "\n";
  }
  Out << Audits.size() << " images: " << Audits.size() - unreadable - warned << " clean, " << warned
      << " with warnings, " << unreadable << " unreadable\n";
}

}  // namespace

int RunSecureBootStatus(const SecureBootStatusOptions& O) {
  KnownTestKeys keys = BuiltInTestKeys();
  if (!O.KnownTestKeys.empty()) ReadKnownTestKeys(O.KnownTestKeys, keys);
  bool anyDirectory = false;
  const std::vector<std::string> files = ImageFiles(O.Images, anyDirectory);
  if (files.size() == 1 && !anyDirectory) {
    const SecureBootReport report = AuditImage(files[0], O.Session.Lifecycle, keys);
    if (O.Json) {
      std::cout << SecureBootReportJson(report).dump(2) << "\n";
    } else {
      PrintSecureBootReport(std::cout, report);
    }
    return O.Strict && !report.Warnings.empty() ? kExitWarnings : kExitOk;
  }
  if (files.empty()) throw UsageError("status: the directories hold no files");
  const std::vector<Audit> audits = AuditAll(files, O.Session.Lifecycle, keys);
  bool warned = false;
  int worst = kExitOk;
  for (const Audit& a : audits) {
    if (!a.Report.is_null()) {
      warned = warned || !a.Report["warnings"].empty();
    } else {
      worst = std::max(worst, a.ErrorStatus);
    }
    if (!O.Json) continue;
    nlohmann::json line = {{"image", a.Image}};
    if (!a.Report.is_null()) {
      line.update(a.Report);
    } else {
      line["error"] = a.Error;
    }
    std::cout << line.dump() << "\n";
  }
  // With --json standard output holds only the JSON lines.
  PrintSummary(O.Json ? std::cerr : std::cout, audits);
  if (worst != kExitOk) return worst;
  return O.Strict && warned ? kExitWarnings : kExitOk;
}

}  // namespace nvar::tool
