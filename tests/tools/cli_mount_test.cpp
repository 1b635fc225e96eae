// `nvar mount` with the real clients: efibootmgr, efivar, efitools and
// mokutil change or read the image through the mounted filesystem, and the
// image read back afterwards holds exactly the change. Each test mounts in
// the foreground as a child process, so it can also stop it by signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/tools/cli_runner.h"
#include "tests/tools/surrogate_names_image.h"
#include "tools/text/text_codec.h"

namespace nvar::tool::test {
namespace {

// The vendor GUID of the EFI global variables. It is spelled in lower case because the tests
// compare it as text with the guid fields of the JSON export and build efivarfs file names from
// it.
const char* kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
const char* kVendor = "12345678-1234-5678-9abc-def012345678";

// A mounted filesystem has a device number of its own, so a directory that differs from its parent
// in st_dev is a mount point. A failing stat gives false, which Mount takes as not there yet.
bool OnOtherDevice(const std::string& Dir, const std::string& Parent) {
  struct stat a {}, b {};
  return stat(Dir.c_str(), &a) == 0 && stat(Parent.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

class MountTest : public CliTest {
 protected:
  void SetUp() override {
    // The base class creates dir_, which each step below needs. GTEST_SKIP returns from SetUp and
    // the test body is passed over, but TearDown still runs and removes the directory.
    CliTest::SetUp();
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing or not usable: FUSE cannot run here";
    if (RunProgram({"sh", "-c", "command -v fusermount3"}, dir_).Status != 0) {
      GTEST_SKIP() << "fusermount3 (Debian fuse3) is not installed: FUSE mounts cannot be undone";
    }
    CreateImage();
    // efibootmgr -c needs a disk; the tool builds the entries instead.
    Ok({"boot", "add", "image.img", "--label", "first", "--loader", "\\EFI\\a.efi", "--disk-guid", kVendor,
        "--part-start", "2048", "--part-size", "4096"});
    // This entry becomes Boot0001, the one the efibootmgr test deactivates, activates and deletes;
    // "first" is Boot0000.
    Ok({"boot", "add", "image.img", "--label", "second", "--loader", "\\EFI\\b.efi"});
    // A first runtime boot: ready-to-lock creates the MOR variables, as a
    // real boot does; later writes through the mount then change only what
    // the client wrote.
    Ok({"set", "image.img", "Timeout", "--attrs", "NV,BS,RT", "--u16", "5", "--phase", "runtime"});
    std::filesystem::create_directory(Path("mnt"));
    // A trial mount turns a machine where FUSE cannot work into a skip, so a Mount that fails
    // later inside a test counts as a real failure.
    if (!Mount()) GTEST_SKIP() << "a FUSE mount does not work here: " << mountError_;
    Unmount();
  }

  void TearDown() override {
    // An ASSERT that fails halfway leaves the mount up. It has to go before the base class deletes
    // the directory tree, or the deletion would walk into the mounted variables.
    if (mounted_) Unmount();
    CliTest::TearDown();
  }

  // Starts the child and polls until the mount point changes device: 500 rounds of 10 ms make the
  // 5 s limit. On false the child has ended and been reaped, and mountError_ says why.
  bool Mount(const std::vector<std::string>& Extra = {}) {
    std::vector<std::string> args = {"mount", "image.img", "mnt", "--foreground"};
    args.insert(args.end(), Extra.begin(), Extra.end());
    child_ = SpawnNvar(args, dir_, "mount");
    for (int i = 0; i < 500; ++i) {
      if (OnOtherDevice(Path("mnt"), dir_)) {
        mounted_ = true;
        return true;
      }
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the child still runs. Getting the pid back means
      // nvar gave up before mounting; the child is reaped by this call, so WaitFor must not
      // follow.
      if (waitpid(child_.Pid, &status, WNOHANG) == child_.Pid) {
        mountError_ = ReadText(child_.ErrPath);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mountError_ = "the mount did not appear within 5 s";
    kill(child_.Pid, SIGKILL);
    WaitFor(child_);
    return false;
  }

  // Detaching the mount makes the foreground child finish, so fusermount3 must run before WaitFor,
  // which would otherwise block. The result is that of the nvar process, not of fusermount3.
  RunResult Unmount() {
    RunProgram({"fusermount3", "-u", Path("mnt")}, dir_);
    mounted_ = false;
    return WaitFor(child_);
  }

  static std::string ReadText(const std::string& path) {
    const auto b = ReadFile(path);
    return std::string(b.begin(), b.end());
  }

  // Every variable of the image: "Name-guid" to "attr:hex".
  std::map<std::string, std::string> Snapshot() {
    // The export opens the image itself, so the mount must be down by now.
    const RunResult r = Ok({"export", "image.img", "-"});
    std::map<std::string, std::string> out;
    const nlohmann::json doc = nlohmann::json::parse(r.Out);
    for (const auto& v : doc.at("variables")) {
      // The key has the form of an efivarfs file name. The Timeout of 5 from SetUp, with
      // attributes NV, BS and RT (1+2+4), gives "7:0500": the data is hex in stored order, low
      // byte first.
      out[v["name"].get<std::string>() + "-" + v["guid"].get<std::string>()] =
          std::to_string(v["attr"].get<int>()) + ":" + v["data"].get<std::string>();
    }
    return out;
  }

  // The keys whose values differ between two snapshots.
  static std::map<std::string, std::string> Changes(const std::map<std::string, std::string>& Before,
                                                    const std::map<std::string, std::string>& After) {
    // New and altered variables appear with their value from After, vanished ones as "deleted",
    // and equal ones not at all. A real value has a colon after its attributes, so it cannot be
    // mistaken for "deleted".
    std::map<std::string, std::string> changed;
    for (const auto& [k, v] : After) {
      const auto b = Before.find(k);
      if (b == Before.end() || b->second != v) changed[k] = v;
    }
    for (const auto& [k, v] : Before) {
      if (!After.count(k)) changed[k] = "deleted";
    }
    return changed;
  }

  // efitools find efivarfs through `mount -l`: a stand-in first in PATH
  // names the mount point.
  std::map<std::string, std::string> EfitoolsEnv() {
    std::filesystem::create_directory(Path("bin"));
    WriteFile(Path("bin/mount"), "#!/bin/sh\necho \"efivarfs on " + Path("mnt") + " type efivarfs (rw)\"\n");
    std::filesystem::permissions(Path("bin/mount"), std::filesystem::perms::owner_all);
    return {{"PATH", Path("bin") + ":" + std::getenv("PATH")}};
  }

  // The trailing slash is needed because libefivar appends the file name directly to this path.
  std::map<std::string, std::string> LibefivarEnv() const { return {{"EFIVARFS_PATH", Path("mnt") + "/"}}; }
  std::string File(const std::string& Name, const char* Guid = kGlobal) const {
    return Path("mnt/" + Name + "-" + Guid);
  }

  Spawned child_;
  // True from a successful Mount until Unmount. A test that ends the child by a signal must clear
  // it, or TearDown would wait for a process that is already reaped.
  bool mounted_ = false;
  std::string mountError_;
};

TEST_F(MountTest, EfibootmgrChangesExactlyWhatItWrites) {
  const std::string boot1 = std::string("Boot0001-") + kGlobal;
  // "7:" then the load option, whose first byte holds LOAD_OPTION_ACTIVE.
  const std::string active = Snapshot().at(boot1);
  ASSERT_EQ(active.substr(0, 4), "7:01");
  // The first four characters are "7:" and the two hex digits of the first byte, so this differs
  // from the active value in that byte alone; the rest of the load option must survive the
  // client's rewrite.
  const std::string inactive = "7:00" + active.substr(4);
  struct Case {
    std::vector<std::string> Args;
    std::map<std::string, std::string> Expected;
  };
  // The cases share one image and build on each other: -a restores what -A changed, and -B
  // shortens the order that -o wrote. Numbers are 16-bit, low byte first, so 0000,0001 becomes
  // "00000100". That case shows up as a change only because SetUp left another order.
  const std::vector<Case> cases = {
      {{"-t", "3"}, {{std::string("Timeout-") + kGlobal, "7:0300"}}},
      {{"-o", "0000,0001"}, {{std::string("BootOrder-") + kGlobal, "7:00000100"}}},
      {{"-n", "0001"}, {{std::string("BootNext-") + kGlobal, "7:0100"}}},
      {{"-A", "-b", "0001"}, {{boot1, inactive}}},
      {{"-a", "-b", "0001"}, {{boot1, active}}},
      {{"-B", "-b", "0001"}, {{boot1, "deleted"}, {std::string("BootOrder-") + kGlobal, "7:0000"}}},
  };
  // Each case has its own mount, so the second snapshot reads what really reached the image.
  for (const Case& c : cases) {
    const auto before = Snapshot();
    ASSERT_TRUE(Mount()) << mountError_;
    std::vector<std::string> argv = {"efibootmgr"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    const RunResult r = RunProgram(argv, dir_, LibefivarEnv());
    EXPECT_EQ(r.Status, 0) << c.Args[0] << ": " << r.Out << r.Err;
    EXPECT_EQ(Unmount().Status, 0);
    // Comparing the whole map also catches a variable that was touched without being asked for.
    EXPECT_EQ(Changes(before, Snapshot()), c.Expected) << "efibootmgr " << c.Args[0];
  }
  // Both cases still show here: the star marks an active entry, and the 3 seconds come from the
  // first case. TearDown undoes this mount.
  ASSERT_TRUE(Mount());
  const RunResult shown = RunProgram({"efibootmgr", "-v"}, dir_, LibefivarEnv());
  EXPECT_NE(shown.Out.find("Boot0000* first"), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Out.find("Timeout: 3 seconds"), std::string::npos) << shown.Out;
}

// Labels of one-, two- and three-byte UTF-8 characters are stored as their
// UCS-2 units (libefiboot 37 would corrupt the three-byte ones) and read
// back alike by `nvar boot` and by efibootmgr through the mount, also
// after efibootmgr rewrote the entry.
TEST_F(MountTest, LabelsInAnyUnicodeReadBackAlike) {
  Ok({"boot", "add", "image.img", "--label", "x\u00f6\u20ac\u4e2d", "--loader", "\\EFI\\c.efi"});
  // Attributes, the path list's length (4 + 22 bytes of \EFI\c.efi + 4),
  // then the description: x, ö, €, 中 and the terminator.
  EXPECT_EQ(Ok({"get", "image.img", "Boot0002", "--hex"}).Out.substr(0, 32), "010000001e00" "7800f600ac202d4e0000");
  const std::string line = "Boot0002* x\u00f6\u20ac\u4e2d\tFile(\\EFI\\c.efi)";
  EXPECT_NE(Ok({"boot", "image.img"}).Out.find(line), std::string::npos);
  ASSERT_TRUE(Mount());
  EXPECT_NE(RunProgram({"efibootmgr", "-v"}, dir_, LibefivarEnv()).Out.find(line), std::string::npos);
  EXPECT_EQ(RunProgram({"efibootmgr", "-A", "-b", "0002"}, dir_, LibefivarEnv()).Status, 0);
  EXPECT_NE(RunProgram({"efibootmgr", "-v"}, dir_, LibefivarEnv()).Out.find("Boot0002  x\u00f6\u20ac\u4e2d"),
            std::string::npos);
  EXPECT_EQ(Unmount().Status, 0);
  EXPECT_NE(Ok({"boot", "image.img"}).Out.find("Boot0002  x\u00f6\u20ac\u4e2d\tFile("), std::string::npos);
}

TEST_F(MountTest, EfivarListsPrintsAndWrites) {
  const auto before = Snapshot();
  ASSERT_TRUE(Mount());
  const RunResult list = RunProgram({"efivar", "-l"}, dir_, LibefivarEnv());
  // efivar writes names as guid-name, the reverse of the file names in the mount.
  EXPECT_NE(list.Out.find(std::string(kGlobal) + "-BootOrder"), std::string::npos) << list.Out << list.Err;
  const RunResult print = RunProgram({"efivar", "-p", "-n", std::string(kGlobal) + "-Timeout"}, dir_, LibefivarEnv());
  EXPECT_NE(print.Out.find("05 00"), std::string::npos) << print.Out << print.Err;
  WriteFile(Path("value.bin"), "\x01\x02");
  const RunResult write = RunProgram({"efivar", "-w", "-n", std::string(kVendor) + "-Written", "-t", "7", "-f", "value.bin"},
                                     dir_, LibefivarEnv());
  EXPECT_EQ(write.Status, 0) << write.Out << write.Err;
  // The append sends the same two bytes again, so 0102 becomes 01020102 while the attributes stay
  // 7.
  const RunResult append = RunProgram({"efivar", "-a", "-n", std::string(kVendor) + "-Written", "-f", "value.bin"},
                                      dir_, LibefivarEnv());
  EXPECT_EQ(append.Status, 0) << append.Out << append.Err;
  Unmount();
  const std::map<std::string, std::string> expected = {{std::string("Written-") + kVendor, "7:01020102"}};
  EXPECT_EQ(Changes(before, Snapshot()), expected);
}

TEST_F(MountTest, EfitoolsAndMokutilRead) {
  const auto before = Snapshot();
  ASSERT_TRUE(Mount());
  const auto shim = EfitoolsEnv();
  const RunResult read = RunProgram({"efi-readvar"}, dir_, shim);
  EXPECT_EQ(read.Status, 0) << read.Out << read.Err;
  EXPECT_NE(read.Out.find("Variable PK has no entries"), std::string::npos) << read.Out;
  const RunResult sb = RunProgram({"mokutil", "--sb-state"}, dir_, LibefivarEnv());
  // Without a "SecureBoot" variable mokutil reports no Secure Boot support.
  const bool hasSecureBoot = std::filesystem::exists(File("SecureBoot"));
  EXPECT_NE((sb.Out + sb.Err).find(hasSecureBoot ? "SecureBoot" : "doesn't support Secure Boot"), std::string::npos)
      << sb.Out << sb.Err;
  Unmount();
  EXPECT_TRUE(Changes(before, Snapshot()).empty());
}

// efi-updatevar writes signed variables: PK (self-signed, in Setup mode),
// then KEK signed by that PK. The image then holds both, and the Secure
// Boot state variables moved on with the mode (User mode, Secure Boot on).
TEST_F(MountTest, EfiUpdatevarEnrolsSignedKeys) {
  for (const char* tool : {"openssl", "cert-to-efi-sig-list", "sign-efi-sig-list"}) {
    if (RunProgram({"sh", "-c", std::string("command -v ") + tool}, dir_).Status != 0) {
      GTEST_SKIP() << tool << " is not installed: no signed payloads to write";
    }
  }
  const std::string owner = "11111111-2222-3333-4444-555555555555";
  const std::string script =
      "set -e; for k in PK KEK; do openssl req -new -x509 -newkey rsa:2048 -subj /CN=$k/ -keyout $k.key "
      "-out $k.crt -days 3650 -nodes -sha256 2>/dev/null; cert-to-efi-sig-list -g " + owner +
      " $k.crt $k.esl; done; sign-efi-sig-list -k PK.key -c PK.crt PK PK.esl PK.auth >/dev/null; "
      "sign-efi-sig-list -k PK.key -c PK.crt KEK KEK.esl KEK.auth >/dev/null";
  ASSERT_EQ(RunProgram({"sh", "-c", script}, dir_).Status, 0);
  const auto before = Snapshot();
  ASSERT_TRUE(Mount());
  const auto shim = EfitoolsEnv();
  for (const char* key : {"PK", "KEK"}) {
    const RunResult r = RunProgram({"efi-updatevar", "-f", std::string(key) + ".auth", key}, dir_, shim);
    EXPECT_EQ(r.Status, 0) << key << ": " << r.Out << r.Err;
  }
  const RunResult read = RunProgram({"efi-readvar", "-v", "KEK"}, dir_, shim);
  EXPECT_NE(read.Out.find("owner " + owner), std::string::npos) << read.Out << read.Err;
  Unmount();
  std::set<std::string> changed;
  for (const auto& [k, v] : Changes(before, Snapshot())) changed.insert(k.substr(0, k.find('-')));
  const std::set<std::string> expected = {"PK", "KEK", "DeploymentModeNv", "SecureBoot", "SetupMode"};
  EXPECT_EQ(changed, expected);
  const RunResult status = Ok({"secureboot", "status", "image.img"});
  EXPECT_NE(status.Out.find("User"), std::string::npos) << status.Out;
}

// What `nvar secureboot sign` writes goes in through efi-updatevar as
// sign-efi-sig-list's files do: PK, an append to db signed by it, and the
// signed delete of PK that returns to Setup mode.
TEST_F(MountTest, EfiUpdatevarTakesWhatNvarSigns) {
  if (RunProgram({"sh", "-c", "command -v efi-updatevar && command -v openssl"}, dir_).Status != 0) {
    GTEST_SKIP() << "efitools or openssl is not installed";
  }
  ASSERT_EQ(RunProgram({"sh", "-c",
                        "openssl req -new -x509 -newkey rsa:2048 -subj /CN=PK/ -keyout PK.key -out PK.crt "
                        "-days 3650 -nodes -sha256 2>/dev/null && : > empty"},
                       dir_).Status,
            0);
  Ok({"secureboot", "sign", "--key", "PK.key", "--cert", "PK.crt", "--var", "PK", "PK.crt", "-o", "PK.auth",
      "--time", "2030-01-01 00:00:01"});
  Ok({"secureboot", "sign", "--key", "PK.key", "--cert", "PK.crt", "--var", "db", "--append", "PK.crt", "-o",
      "db.auth", "--time", "2030-01-01 00:00:02"});
  Ok({"secureboot", "sign", "--key", "PK.key", "--cert", "PK.crt", "--var", "PK", "empty", "-o", "delete.auth",
      "--time", "2030-01-01 00:00:03"});
  ASSERT_TRUE(Mount());
  const auto shim = EfitoolsEnv();
  const struct {
    std::vector<std::string> Args;
  } writes[] = {{{"efi-updatevar", "-f", "PK.auth", "PK"}},
                {{"efi-updatevar", "-a", "-f", "db.auth", "db"}}};
  for (const auto& w : writes) {
    const RunResult r = RunProgram(w.Args, dir_, shim);
    EXPECT_EQ(r.Status, 0) << w.Args[w.Args.size() - 1] << ": " << r.Out << r.Err;
  }
  Unmount();
  nlohmann::json s = nlohmann::json::parse(Ok({"secureboot", "status", "image.img", "--json"}).Out);
  EXPECT_EQ(s["mode"], "User");
  EXPECT_FALSE(s["databases"]["db"].is_null());
  ASSERT_TRUE(Mount());
  const RunResult del = RunProgram({"efi-updatevar", "-f", "delete.auth", "PK"}, dir_, shim);
  EXPECT_EQ(del.Status, 0) << del.Out << del.Err;
  Unmount();
  s = nlohmann::json::parse(Ok({"secureboot", "status", "image.img", "--json"}).Out);
  EXPECT_EQ(s["mode"], "Setup");
  EXPECT_TRUE(s["databases"]["PK"].is_null());
}

TEST_F(MountTest, RefusalsAreEfivarfsErrnosAndLeaveTheImage) {
  // The raw bytes are kept instead of a Snapshot, so even a leftover record that no export would
  // show fails the test.
  const auto image = ReadFile(Path("image.img"));
  ASSERT_TRUE(Mount());
  struct Case {
    const char* What;
    std::string File;
    std::string Bytes;
    int Flags;
    int Errno;
  };
  // A write is four attribute bytes, low byte first, followed by the data; three bytes cannot hold
  // the attributes. Timeout has attributes 7, so writing it with 3 is a change. The strings carry
  // explicit lengths because they contain zero bytes.
  const Case cases[] = {
      {"3 bytes", File("Timeout"), std::string("\x07\x00\x00", 3), O_WRONLY, EINVAL},
      {"attribute change", File("Timeout"), std::string("\x03\x00\x00\x00\x01\x00", 6), O_WRONLY, EINVAL},
      {"boot-service only at runtime", File("Hidden", kVendor), std::string("\x03\x00\x00\x00\x01", 5),
       O_WRONLY | O_CREAT | O_EXCL, EINVAL},
      {"too large for the store", File("Huge", kVendor), std::string("\x07\x00\x00\x00", 4) + std::string(70000, 'x'),
       O_WRONLY | O_CREAT | O_EXCL, ENOSPC},
  };
  for (const Case& c : cases) {
    const int fd = open(c.File.c_str(), c.Flags, 0644);
    ASSERT_GE(fd, 0) << c.What << ": " << std::strerror(errno);
    // Opening succeeds even for a new name, and the refusal comes from write. Clearing errno first
    // ensures that the value checked below is not left over from an earlier call.
    errno = 0;
    EXPECT_EQ(write(fd, c.Bytes.data(), c.Bytes.size()), -1) << c.What;
    EXPECT_EQ(errno, c.Errno) << c.What << ": " << std::strerror(errno);
    close(fd);
  }
  // The name does not end in a GUID, so here creating the file already fails.
  EXPECT_EQ(open(Path("mnt/not-a-variable").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(unlink(File("Missing", kVendor).c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  Unmount();
  EXPECT_EQ(ReadFile(Path("image.img")), image) << "a refused write changed the image";
}

TEST_F(MountTest, WritesAreOnTheImageAtOnceAndVolatileOnesLiveUntilUnmount) {
  const auto before = Snapshot();
  // Volatile variables can be created only before the end of boot services.
  ASSERT_TRUE(Mount({"--phase", "boot"}));
  const std::string content = std::string("\x07\x00\x00\x00", 4) + "kept";
  const int fd = open(File("Durable", kVendor).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  // A volatile variable (BS,RT) lives in this one driver session.
  const std::string fleeting = std::string("\x06\x00\x00\x00", 4) + "gone";
  const int vfd = open(File("Fleeting", kVendor).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(vfd, 0);
  ASSERT_EQ(write(vfd, fleeting.data(), fleeting.size()), static_cast<ssize_t>(fleeting.size()));
  close(vfd);
  // Reading returns the attribute bytes in front of the data, just as they were written.
  EXPECT_EQ(ReadText(File("Fleeting", kVendor)), fleeting);
  // Killed without an unmount: what was written is on the image already.
  kill(child_.Pid, SIGKILL);
  WaitFor(child_);
  // Killing the process leaves a dead mount point behind, which must be detached before the image
  // directory can be cleaned up.
  RunProgram({"fusermount3", "-u", Path("mnt")}, dir_);
  mounted_ = false;
  // Fleeting is not expected here, since a volatile variable never reaches the image; 6b657074 is
  // "kept" in hex.
  const std::map<std::string, std::string> expected = {{std::string("Durable-") + kVendor, "7:6b657074"}};
  EXPECT_EQ(Changes(before, Snapshot()), expected);
}

TEST_F(MountTest, TheLockKeepsOtherCommandsOutAndSignalsUnmount) {
  ASSERT_TRUE(Mount());
  const RunResult waiting = RunProgram({NVAR_TOOL_BINARY, "list", "image.img"}, dir_, {{"NVAR_LOCK_TIMEOUT", "0"}});
  EXPECT_EQ(waiting.Status, 5) << waiting.Err;
  // A command that waits says once, at the start, whom it waits for.
  const RunResult told = RunProgram({NVAR_TOOL_BINARY, "list", "image.img"}, dir_, {{"NVAR_LOCK_TIMEOUT", "1"}});
  EXPECT_EQ(told.Status, 5) << told.Err;
  const std::string line = "nvar: waiting for the lock on image.img, held by nvar mount, pid " +
                           std::to_string(child_.Pid) + "\n";
  EXPECT_EQ(told.Err.find(line), 0u) << told.Err;
  EXPECT_EQ(told.Err.find("waiting for the lock", line.size()), std::string::npos) << told.Err;
  kill(child_.Pid, SIGTERM);
  const RunResult ended = WaitFor(child_);
  mounted_ = false;
  EXPECT_EQ(ended.Status, 0) << ended.Err;
  EXPECT_FALSE(OnOtherDevice(Path("mnt"), dir_)) << "SIGTERM left the mount in place";
  Ok({"list", "image.img"});
}

// The mount in the background is another process than the one that took
// the lock: it records itself as the holder all the same.
TEST_F(MountTest, ABackgroundMountNamesItselfAsTheLockHolder) {
  Ok({"mount", "image.img", "mnt"});
  const RunResult told = RunProgram({NVAR_TOOL_BINARY, "get", "image.img", "Timeout"}, dir_,
                                    {{"NVAR_LOCK_TIMEOUT", "1"}});
  RunProgram({"fusermount3", "-u", Path("mnt")}, dir_);
  EXPECT_EQ(told.Status, 5) << told.Err;
  EXPECT_EQ(told.Err.find("nvar: waiting for the lock on image.img, held by nvar mount, pid "), 0u) << told.Err;
}

// A name UTF-8 cannot carry is not shown (its file name would be another
// name's) and the mount says which; the name that can is served.
TEST_F(MountTest, NamesUtf8CannotCarryAreNamedAndNotShown) {
  const std::vector<uint8_t> image = SurrogateNamesImage();
  WriteFile(Path("image.img"), std::string(image.begin(), image.end()));
  ASSERT_TRUE(Mount());
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(Path("mnt"))) {
    if (e.path().filename().string().rfind("Ab", 0) == 0) files.insert(e.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"Ab\xEF\xBF\xBD-11223344-5566-7788-99aa-bbccddeef001"}));
  EXPECT_EQ(ReadText(Path("mnt/Ab\xEF\xBF\xBD-11223344-5566-7788-99aa-bbccddeef001")),
            std::string("\x07\0\0\0\xFD", 5));
  const RunResult ended = Unmount();
  for (const char* name : {"\"Ab\\uD800\"", "\"Ab\\uDC00\""}) {
    EXPECT_NE(ended.Err.find(std::string(name) + " holds a UTF-16 surrogate"), std::string::npos) << ended.Err;
  }
}

// At runtime "OsIndicationsSupported" offers a boot into the firmware's
// set-up, as a boot manager publishes it; asking for it is a write of
// "OsIndications" with that bit, as `bootctl reboot-to-firmware` does (run
// too where systemd's bootctl is installed), kept on the image.
TEST_F(MountTest, RebootToFirmwareSetupIsOfferedAndAskedFor) {
  ASSERT_TRUE(Mount());
  const auto supported = ReadFile(File("OsIndicationsSupported"));
  EXPECT_EQ(ToHex(supported), "060000000100000000000000") << "BS,RT; EFI_OS_INDICATIONS_BOOT_TO_FW_UI";
  const bool bootctl = RunProgram({"sh", "-c", "command -v bootctl"}, dir_).Status == 0 &&
                       RunProgram({"unshare", "-m", "--propagation", "private", "true"}, dir_).Status == 0;
  if (bootctl) {
    const std::string script =
        "mount -t tmpfs none /sys/firmware && mkdir -p /sys/firmware/efi/efivars && "
        "mount --bind '" + Path("mnt") + "' /sys/firmware/efi/efivars && bootctl reboot-to-firmware true";
    const RunResult r = RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c", script}, dir_);
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  } else {
    WriteFile(File("OsIndications"), std::string("\x07\0\0\0\x01\0\0\0\0\0\0\0", 12));
  }
  EXPECT_EQ(Unmount().Status, 0);
  EXPECT_EQ(Ok({"get", "image.img", "OsIndications", "--hex"}).Out, "0100000000000000\n");
  EXPECT_EQ(Nvar({"get", "image.img", "OsIndicationsSupported"}).Status, 1) << "published only for the runtime";
}

// libefivar checks that /sys/firmware/efi/efivars is efivarfs by its
// filesystem type, which FUSE cannot report: LIBEFIVAR_OPS=efivarfs skips it.
TEST_F(MountTest, ToolsThatLookInSysfsUseABindInAPrivateNamespace) {
  if (RunProgram({"unshare", "-m", "--propagation", "private", "true"}, dir_).Status != 0) {
    GTEST_SKIP() << "unshare -m is not permitted here: no private mount namespace";
  }
  const auto before = Snapshot();
  ASSERT_TRUE(Mount());
  // The tmpfs hides the real firmware directory, so the path can be created on a machine without
  // EFI too. Private propagation keeps these mounts from the host, and they vanish with the shell,
  // so the bind does not hold the mount when Unmount runs.
  const std::string script =
      "mount -t tmpfs none /sys/firmware && mkdir -p /sys/firmware/efi/efivars && "
      "mount --bind '" + Path("mnt") + "' /sys/firmware/efi/efivars && LIBEFIVAR_OPS=efivarfs efibootmgr -t 7";
  const RunResult r = RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c", script}, dir_);
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  Unmount();
  const std::map<std::string, std::string> expected = {{std::string("Timeout-") + kGlobal, "7:0700"}};
  EXPECT_EQ(Changes(before, Snapshot()), expected);
}

}  // namespace
}  // namespace nvar::tool::test
