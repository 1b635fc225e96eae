// Several nvar commands on one image at once, as scripts and users run
// them: writers must not lose each other's updates, readers must see whole
// images, and a command that cannot get the image's lock in time fails
// clearly without touching it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

const char* kVendor = "0b7a3c5e-2d41-4f8a-9c6b-1e2f3a4b5c6d";

std::string NameOf(int i) { return "Parallel" + std::to_string(i); }
// Each writer's value is its own, so a reader can tell a whole value from
// a torn one.
std::string ValueOf(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x", i, i ^ 0x5a, 0xc3);
  return text;
}

TEST_F(CliTest, ParallelWritersAllLandAndReadersSeeWholeImages) {
  CreateImage();
  constexpr int kWriters = 20;
  constexpr int kReaders = 10;
  std::vector<Spawned> writers, readers;
  for (int i = 0; i < kWriters; ++i) {
    writers.push_back(SpawnNvar({"set", "image.img", NameOf(i), "--guid", kVendor, "--attrs",
                                 "NV,BS,RT", "--hex", ValueOf(i)},
                                dir_, "writer" + std::to_string(i)));
    if (i % 2 == 1) {
      const int r = i / 2;
      readers.push_back(SpawnNvar({"export", "image.img", "read" + std::to_string(r) + ".json"},
                                  dir_, "reader" + std::to_string(r)));
    }
  }
  for (int i = 0; i < kWriters; ++i) {
    const RunResult w = WaitFor(writers[i]);
    EXPECT_EQ(w.Status, 0) << "writer " << i << ": " << w.Err;
  }
  for (int r = 0; r < kReaders; ++r) {
    const RunResult rr = WaitFor(readers[r]);
    ASSERT_EQ(rr.Status, 0) << "reader " << r << ": " << rr.Err;
    const auto bytes = ReadFile(Path("read" + std::to_string(r) + ".json"));
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
    for (const auto& v : json["variables"]) {
      const std::string name = v["name"];
      if (name.rfind("Parallel", 0) != 0) continue;
      const int i = std::stoi(name.substr(8));
      EXPECT_EQ(v["data"], ValueOf(i)) << "reader " << r << " saw a torn value of " << name;
    }
  }
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(Ok({"get", "image.img", NameOf(i), "--guid", kVendor, "--hex"}).Out, ValueOf(i) + "\n")
        << NameOf(i) << " was lost";
  }
  const RunResult check = Ok({"check", "image.img"});
  EXPECT_NE(check.Out.find("records broken: 0 "), std::string::npos) << check.Out;
}

// Holds a lock on the image as another nvar command would.
class HeldLock {
 public:
  HeldLock(const std::string& Path, int Operation) : fd_(open(Path.c_str(), O_RDONLY)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, Operation), 0);
  }
  ~HeldLock() { close(fd_); }

 private:
  int fd_;
};

TEST_F(CliTest, LockWaitIsBoundedAndSharedLocksLetReadersThrough) {
  CreateImage();
  Ok({"set", "image.img", "Kept", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "01"});
  const auto before = ReadFile(Path("image.img"));
  const std::map<std::string, std::string> shortWait = {{"NVAR_LOCK_TIMEOUT", "0.2"}};
  {
    HeldLock reader(Path("image.img"), LOCK_SH);
    // Readers share the lock; a writer waits, then gives up with status 5.
    EXPECT_EQ(WaitFor(SpawnNvar({"get", "image.img", "Kept", "--guid", kVendor, "--hex"}, dir_,
                                "get", shortWait))
                  .Status,
              0);
    const RunResult w = WaitFor(SpawnNvar({"set", "image.img", "New", "--guid", kVendor, "--attrs",
                                           "NV,BS", "--hex", "02"},
                                          dir_, "set", shortWait));
    EXPECT_EQ(w.Status, 5) << w.Err;
    EXPECT_NE(w.Err.find("in use by another nvar command"), std::string::npos) << w.Err;
    EXPECT_NE(w.Err.find("NVAR_LOCK_TIMEOUT"), std::string::npos) << w.Err;
  }
  {
    HeldLock writer(Path("image.img"), LOCK_EX);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "image.img"}, {"check", "image.img"},
          {"delete", "image.img", "Kept", "--guid", kVendor},
          {"create", "image.img", "--force"}}) {
      const RunResult r = WaitFor(SpawnNvar(args, dir_, "blocked", shortWait));
      EXPECT_EQ(r.Status, 5) << args[0] << ": " << r.Err;
    }
  }
  EXPECT_EQ(ReadFile(Path("image.img")), before) << "a command that timed out changed the image";
  // Once the lock is free the writer goes through.
  Ok({"set", "image.img", "New", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "02"});
}

TEST_F(CliTest, ParallelCreatesNeverReplaceEachOther) {
  std::vector<Spawned> creators;
  for (int i = 0; i < 6; ++i) {
    creators.push_back(SpawnNvar({"create", "fresh.img", "--size", i % 2 ? "16K" : "8K"}, dir_,
                                 "create" + std::to_string(i)));
  }
  int created = 0;
  for (const Spawned& c : creators) {
    const RunResult r = WaitFor(c);
    if (r.Status == 0) {
      ++created;
    } else {
      EXPECT_EQ(r.Status, 2) << r.Err;
    }
  }
  EXPECT_EQ(created, 1) << "more than one create reported writing the same new image";
}

}  // namespace
}  // namespace nvar::tool::test
