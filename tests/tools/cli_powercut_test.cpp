// nvar powercut on users' images: main/backup, single area and with a
// defaults file, random cuts and cuts at every byte; the image file is
// never changed, a replay id reruns one case, and a malformed one is bad
// usage.
#include <gtest/gtest.h>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

TEST_F(CliTest, PowercutRunsOnACopyAndLeavesTheImageAlone) {
  const struct {
    const char* What;
    std::vector<std::string> Create;
    std::vector<std::string> Run;
  } cases[] = {
      {"main and backup", {"--size", "16K"}, {"--ops", "200"}},
      {"single area", {"--size", "16K", "--single-area"}, {"--ops", "200", "--seed", "5"}},
      {"defaults file, every byte",
       {"--size", "16K", "--defaults", NVAR_SOURCE_DIR "/tools/defaults/nvar-default.json"},
       {"--every-byte", "--ops", "4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> create = {"create", "image.img", "--force"};
    create.insert(create.end(), c.Create.begin(), c.Create.end());
    ASSERT_EQ(Nvar(create).Status, 0);
    ASSERT_EQ(Nvar({"set", "image.img", "Timeout", "--attrs", "NV,BS,RT", "--hex", "0500"}).Status,
              0);
    const std::vector<uint8_t> before = ReadFile(Path("image.img"));
    std::vector<std::string> run = {"powercut", "image.img"};
    run.insert(run.end(), c.Run.begin(), c.Run.end());
    const RunResult r = Nvar(run);
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find(" 0 failures"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("power cuts"), std::string::npos) << r.Out;
    EXPECT_EQ(ReadFile(Path("image.img")), before);
  }
}

TEST_F(CliTest, PowercutReplaysOneIdAndRefusesAMalformedOne) {
  ASSERT_EQ(Nvar({"create", "image.img", "--size", "16K"}).Status, 0);
  const RunResult replay = Nvar({"powercut", "image.img", "--replay", "3/100/cuts@0,1,2,7"});
  EXPECT_EQ(replay.Status, 0) << replay.Out << replay.Err;
  EXPECT_NE(replay.Out.find("1 sequences, 4 operations"), std::string::npos) << replay.Out;
  EXPECT_EQ(Nvar({"powercut", "image.img", "--replay", "2/10/every@3:17"}).Status, 0);
  EXPECT_EQ(Nvar({"powercut", "image.img", "--replay", "3/100/cuts@200"}).Status, 2);
  EXPECT_EQ(Nvar({"powercut", "missing.img"}).Status, 3);
}

}  // namespace
}  // namespace nvar::tool::test
