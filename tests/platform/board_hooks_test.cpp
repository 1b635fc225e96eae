// The board's variable hooks through the communication buffer and the SMM
// services: the SMI verify record, the PerspectiveViewBlock readers, the
// two substitutions and the "BootFlow" filter.
#include <gtest/gtest.h>

#include <cstring>

#include "host/platform/perspective_view_block.h"
#include "tests/fixture/image_builder.h"
#include "tests/platform/platform_env.h"

namespace nvar::test {
namespace {

using fixture::kGuidA;

// Expected reply of both the communication buffer and the SMM table, spelled out here in full; its
// length is the 8 that the short read reports.
const std::vector<uint8_t> kSmiRecord = {'$', 'S', 'S', 'I', 0x01, 0xEE, 0x00, 0x00};

// Counts up from First and wraps at 256: Sequence(300, 7) starts 7, 8 and reaches 0 at index 249.
// Neighbouring bytes differ, so a copy taken from a wrong offset does not compare equal.
std::vector<uint8_t> Sequence(size_t Size, uint8_t First) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(First + i);
  return bytes;
}

class Board : public ::testing::Test {
 protected:
  // Boot asserts inside, and a fatal failure in SetUp keeps googletest from running the test body,
  // so the tests can take a running driver for granted.
  void SetUp() override { env.Boot(); }
  PlatformEnv env;
};

// Follows one name through the boot phases. Reads change from not found to served once boot
// services have ended, while writes are refused with the same status before and after.
TEST_F(Board, SmiVerifyInfoIsServedAtRuntimeOnlyAndNeverWritten) {
  EXPECT_EQ(env.Get(u"DremSmiVerifyInfo", DREM_SMI_VERIFY_INFO_GUID).Status, EFI_NOT_FOUND);
  EXPECT_EQ(env.Set(u"DremSmiVerifyInfo", DREM_SMI_VERIFY_INFO_GUID, kNvBsRt, {1}),
            EFI_ACCESS_DENIED);
  // The platform events come first and the client's own exit last. They are separate steps: the
  // password test below sees the driver react to the platform's event before the client has left
  // boot services.
  env.platform.SignalReadyToLock();
  env.platform.SignalExitBootServices();
  ASSERT_EQ(env.client.ExitBootServices(), EFI_SUCCESS);
  auto reply = env.Get(u"DremSmiVerifyInfo", DREM_SMI_VERIFY_INFO_GUID);
  EXPECT_EQ(reply.Status, EFI_SUCCESS);
  EXPECT_EQ(reply.Data, kSmiRecord);
  // Boot-service and runtime access without the non-volatile bit, unlike the 0x7 that the stored
  // variables in these tests carry.
  EXPECT_EQ(reply.Attributes, 0x6u);
  // Four bytes of room for an eight-byte record: the reply must name the full size, not the part
  // that would fit.
  reply = env.Get(u"DremSmiVerifyInfo", DREM_SMI_VERIFY_INFO_GUID, 4);
  EXPECT_EQ(reply.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.DataSize, 8u);
  // The hook goes by name and GUID together; under another GUID the name is an ordinary variable
  // that nobody has stored.
  EXPECT_EQ(env.Get(u"DremSmiVerifyInfo", kGuidA).Status, EFI_NOT_FOUND);
  EXPECT_EQ(env.Set(u"DremSmiVerifyInfo", DREM_SMI_VERIFY_INFO_GUID, kNvBsRt, {1}),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(env.SmmGet(u"DremSmiVerifyInfo", DREM_SMI_VERIFY_INFO_GUID).Data, kSmiRecord);
}

// None adds no configuration table entry at all, while NullEntry adds one whose pointer is null.
// The remaining states install a real block, and all but Good then damage it.
enum class BlockState { None, NullEntry, Good, BadSignature, BadHeaderSum, AlteredXml, AlteredImage };

// One damaged or missing block and the status expected from each of the three readers; What labels
// the failing row.
struct ViewCase {
  const char* What;
  BlockState State;
  EFI_STATUS Info, Xml, Image;
};

// A fault in the signature or header sum fails all three reads. A fault in one part fails that
// part's read alone, and the info read still succeeds because it returns just the header.
TEST(PerspectiveView, ReadersCheckTheBlockAndEachPart) {
  const ViewCase cases[] = {
      {"no block", BlockState::None, EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"null table pointer", BlockState::NullEntry, EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {"good", BlockState::Good, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
      {"bad signature", BlockState::BadSignature, EFI_VOLUME_CORRUPTED, EFI_VOLUME_CORRUPTED,
       EFI_VOLUME_CORRUPTED},
      {"bad header sum", BlockState::BadHeaderSum, EFI_VOLUME_CORRUPTED, EFI_VOLUME_CORRUPTED,
       EFI_VOLUME_CORRUPTED},
      {"altered XML", BlockState::AlteredXml, EFI_SUCCESS, EFI_VOLUME_CORRUPTED, EFI_SUCCESS},
      {"altered image", BlockState::AlteredImage, EFI_SUCCESS, EFI_SUCCESS, EFI_VOLUME_CORRUPTED},
  };
  const std::string xmlText = "<view><item id=\"1\"/></view>";
  for (const ViewCase& c : cases) {
    PlatformEnv env;
    host::PerspectiveViewBlock block(std::vector<uint8_t>(xmlText.begin(), xmlText.end()),
                                     Sequence(300, 7));
    if (c.State == BlockState::NullEntry) {
      env.platform.SmmConfiguration().Append(PERSPECTIVE_VIEW_BLOCK_GUID, nullptr);
    } else if (c.State != BlockState::None) {
      // Damage is done after Install and must still be noticed, so these cases depend on the
      // installed entry showing later changes to the block.
      block.Install(env.platform);
    }
    if (c.State == BlockState::BadSignature) block.SpoilSignature();
    if (c.State == BlockState::BadHeaderSum) block.SpoilHeaderSum();
    if (c.State == BlockState::AlteredXml) block.AlterXml(3);
    // 299 is the last index of the 300-byte image, so a sum that stopped one byte early would miss
    // the change.
    if (c.State == BlockState::AlteredImage) block.AlterImage(299);
    // The block is in place before the driver starts here; the size test below installs it after
    // boot, so both orders are covered.
    env.Boot();
    const auto info = env.Get(u"DremPerspectiveViewInfo", DREM_PERSPECTIVE_VIEW_GUID);
    const auto xml = env.Get(u"DremPerspectiveViewXml", DREM_PERSPECTIVE_VIEW_GUID);
    // This read takes the SMM table, the two above the communication buffer. The default room of
    // 4096 is ample for 300 bytes.
    const auto image = env.SmmGet(u"DremPerspectiveViewImage", DREM_PERSPECTIVE_VIEW_GUID);
    EXPECT_EQ(info.Status, c.Info) << c.What;
    EXPECT_EQ(xml.Status, c.Xml) << c.What;
    EXPECT_EQ(image.Status, c.Image) << c.What;
    if (info.Status == EFI_SUCCESS) {
      EXPECT_EQ(info.Data, block.Header()) << c.What;
      EXPECT_EQ(info.Attributes, 0x6u) << c.What;
    }
    if (xml.Status == EFI_SUCCESS) {
      EXPECT_EQ(xml.Data, block.Xml()) << c.What;
    }
    if (image.Status == EFI_SUCCESS) {
      EXPECT_EQ(image.Data, block.Image()) << c.What;
    }
  }
}

TEST_F(Board, PerspectiveViewSizesAndWriteGuard) {
  host::PerspectiveViewBlock block(Sequence(40, 1), Sequence(5000, 3));
  block.Install(env.platform);
  // One byte short, then exactly enough. The 5000-byte image is also larger than the 4096 bytes
  // SmmGet offers by default.
  auto reply = env.Get(u"DremPerspectiveViewImage", DREM_PERSPECTIVE_VIEW_GUID, 4999);
  EXPECT_EQ(reply.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.DataSize, 5000u);
  reply = env.Get(u"DremPerspectiveViewImage", DREM_PERSPECTIVE_VIEW_GUID, 5000);
  EXPECT_EQ(reply.Data, block.Image());
  for (const char16_t* name :
       {u"DremPerspectiveViewInfo", u"DremPerspectiveViewXml", u"DremPerspectiveViewImage"}) {
    EXPECT_EQ(env.Set(name, DREM_PERSPECTIVE_VIEW_GUID, kNvBs, {1}), EFI_ACCESS_DENIED);
  }
  // The write guard covers the board's GUID only, so the same name under another GUID is stored
  // and read back normally.
  EXPECT_EQ(env.Set(u"DremPerspectiveViewXml", kGuidA, kNvBs, {1}), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"DremPerspectiveViewXml", kGuidA).Data, std::vector<uint8_t>{1});
}

TEST_F(Board, EmptyPartsAreServedEmpty) {
  host::PerspectiveViewBlock block({}, {});
  block.Install(env.platform);
  // Zero bytes fit into zero room, so this is a success and not a size query answered with
  // EFI_BUFFER_TOO_SMALL, even though SmmGet passes a null buffer for it.
  const auto reply = env.SmmGet(u"DremPerspectiveViewXml", DREM_PERSPECTIVE_VIEW_GUID, 0);
  EXPECT_EQ(reply.Status, EFI_SUCCESS);
  EXPECT_EQ(reply.DataSize, 0u);
}

// Byte 1 of the flag table decides: 0 leaves the stored variable in force, 1 replaces it with the
// table's bytes from index 2 on. The 33-byte table thus yields 2 + 31, a full item control.
TEST_F(Board, BoardItemControlComesFromTheFlagTableWhenItSaysSo) {
  const auto stored = Sequence(31, 0xA0);
  ASSERT_EQ(env.Set(u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID, kNvBsRt, stored),
            EFI_SUCCESS);
  auto table = Sequence(33, 0x10);
  // Sequence put 0x11 here, so the switch has to be cleared explicitly.
  table[1] = 0;
  ASSERT_EQ(env.Set(u"SIBoardFlagTable", SI_BOARD_FLAG_TABLE_GUID, kNvBsRt, table), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID).Data, stored);

  table[1] = 1;
  ASSERT_EQ(env.Set(u"SIBoardFlagTable", SI_BOARD_FLAG_TABLE_GUID, kNvBsRt, table), EFI_SUCCESS);
  auto reply = env.Get(u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID, 64);
  EXPECT_EQ(reply.Status, EFI_SUCCESS);
  // The reply starts with 0x12, the table's third byte, where the stored variable starts with
  // 0xA0, so the two sources cannot be confused.
  EXPECT_EQ(reply.Data, std::vector<uint8_t>(table.begin() + 2, table.end()));
  EXPECT_EQ(reply.Attributes, kNvBsRt);
  reply = env.Get(u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID, 30);
  EXPECT_EQ(reply.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.DataSize, 31u);
  // A size query is the store's.
  reply = env.Get(u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID, 0);
  EXPECT_EQ(reply.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.DataSize, 31u);
}

TEST_F(Board, ShortCompanionsLeaveZerosNotStaleBytes) {
  // Fill the driver's stack region with a pattern first: a long read of a
  // 163-byte companion.
  ASSERT_EQ(env.Set(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, kNvBsRt,
                    std::vector<uint8_t>(163, 0xCC)),
            EFI_SUCCESS);
  ASSERT_EQ(env.Set(u"DREMPSWFlagTable", DREM_PSW_FLAG_TABLE_GUID, kNvBsRt, {1, 0}), EFI_SUCCESS);
  // Neither "KOVBRXSetup" nor "SIBoardItemControl" is stored in this test, so the substitutions
  // must work from the companions alone.
  ASSERT_EQ(env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID, 81).Data, std::vector<uint8_t>(81, 0xCC));

  // Eleven bytes, 1 to 11. The first is skipped, so 2 to 11 fill ten places and the other 71 of
  // the 81 must be zero, not the 0xCC of the read before.
  ASSERT_EQ(env.Set(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, kNvBsRt, Sequence(11, 1)),
            EFI_SUCCESS);
  auto reply = env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID, 81);
  std::vector<uint8_t> expected(81, 0);
  for (int i = 0; i < 10; ++i) expected[i] = static_cast<uint8_t>(2 + i);
  EXPECT_EQ(reply.Data, expected);

  // Byte 1 switches the substitution on and leaves a payload of two bytes, 9 and 8; the remaining
  // 29 must read as zero.
  ASSERT_EQ(env.Set(u"SIBoardFlagTable", SI_BOARD_FLAG_TABLE_GUID, kNvBsRt, {0, 1, 9, 8}),
            EFI_SUCCESS);
  reply = env.Get(u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID, 31);
  expected.assign(31, 0);
  expected[0] = 9;
  expected[1] = 8;
  EXPECT_EQ(reply.Data, expected);
}

TEST_F(Board, KovbrxSetupFromItsSavedCopyWhileTheFlagSaysSo) {
  const auto stored = KovbrxSetup(u"userpass", u"");
  ASSERT_EQ(env.Set(u"KOVBRXSetup", KOVBRX_SETUP_GUID, kNvBsRt, stored), EFI_SUCCESS);
  const auto saved = Sequence(163, 0x30);
  ASSERT_EQ(env.Set(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, kNvBs, saved), EFI_SUCCESS);
  // Byte 1 is set on purpose: this table is switched by byte 0, unlike the board flag table.
  ASSERT_EQ(env.Set(u"DREMPSWFlagTable", DREM_PSW_FLAG_TABLE_GUID, kNvBs, {0, 1}), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID).Data, stored) << "flag byte 0 is 0";

  ASSERT_EQ(env.Set(u"DREMPSWFlagTable", DREM_PSW_FLAG_TABLE_GUID, kNvBs, {1, 0}), EFI_SUCCESS);
  auto reply = env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID, 100);
  EXPECT_EQ(reply.Status, EFI_SUCCESS);
  // Bytes 1 to 81 of the saved copy, so the reply starts with 0x31; the leading byte and
  // everything from index 82 on are left out.
  EXPECT_EQ(reply.Data, std::vector<uint8_t>(saved.begin() + 1, saved.begin() + 82));
  // The saved copy was written with kNvBs, so the attributes reported are not the companion's.
  EXPECT_EQ(reply.Attributes, kNvBsRt);
  reply = env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID, 80);
  EXPECT_EQ(reply.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.DataSize, 81u);
  // A saved copy too long for its 163 bytes is not used.
  ASSERT_EQ(env.Set(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, kNvBs, Sequence(164, 0)),
            EFI_SUCCESS);
  // The flag still says 1, 0; the length of 164 alone sends the read back to the stored variable.
  EXPECT_EQ(env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID).Data, stored);
}

TEST_F(Board, ScrambledPasswordsAreWithheldFromOutsideSmmAfterBootServices) {
  const auto stored = KovbrxSetup(u"userpass", u"adminpass");
  ASSERT_EQ(env.Set(u"KOVBRXSetup", KOVBRX_SETUP_GUID, kNvBsRt, stored), EFI_SUCCESS);
  // A leading byte and then the 81 stored ones, the layout the substitution reads. No flag table
  // is set, so it stays off in this test.
  std::vector<uint8_t> saved = {0};
  saved.insert(saved.end(), stored.begin(), stored.end());
  ASSERT_EQ(env.Set(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, kNvBsRt, saved), EFI_SUCCESS);
  env.platform.SignalReadyToLock();
  EXPECT_EQ(env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID).Data, stored) << "setup engine's phase";
  EXPECT_EQ(env.Get(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID).Data, saved);
  // Ready-to-lock alone withheld nothing; this event does, even before the client leaves boot
  // services.
  env.platform.SignalExitBootServices();
  auto reply = env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID, 81);
  EXPECT_EQ(reply.Status, EFI_ACCESS_DENIED);
  EXPECT_TRUE(reply.Data.empty());
  EXPECT_EQ(env.Get(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID, 200).Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(env.Get(u"SaveKOVBRXSetup", kGuidA, 200).Status, EFI_NOT_FOUND);
  ASSERT_EQ(env.client.ExitBootServices(), EFI_SUCCESS);
  // Even a size query is denied, where an ordinary variable would answer EFI_BUFFER_TOO_SMALL with
  // its length.
  EXPECT_EQ(env.Get(u"KOVBRXSetup", KOVBRX_SETUP_GUID, 0).Status, EFI_ACCESS_DENIED);
  // SMM callers still read it; the name is still listed.
  EXPECT_EQ(env.SmmGet(u"KOVBRXSetup", KOVBRX_SETUP_GUID).Data, stored);
  EXPECT_EQ(env.SmmGet(u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID).Data, saved);
  bool listed = false;
  for (const auto& v : env.client.ListVariables()) listed |= v.Name == u"KOVBRXSetup";
  EXPECT_TRUE(listed);
}

struct BootFlowCase {
  const char* What;
  std::optional<std::vector<uint8_t>> Control;  // stored "SIBoardItemControl"
  std::vector<uint8_t> Written;
  bool Stored;
};

// A dropped write still reports EFI_SUCCESS, so the only way to tell it from a stored one is to
// read "BootFlow" back.
TEST(BootFlow, ValueSixIsDroppedOnlyWhileItemControlSaysOneZero) {
  auto control = [](uint8_t A, uint8_t B) {
    std::vector<uint8_t> c(31, 0);
    c[0] = A;
    c[1] = B;
    return c;
  };
  // The near misses mark the limits of the filter: a fifth byte does not save the value, three
  // bytes are too few to match, and both control bytes count.
  const BootFlowCase cases[] = {
      {"6 under control 1,0", control(1, 0), {6, 0, 0, 0}, false},
      {"6 with more bytes", control(1, 0), {6, 0, 0, 0, 9}, false},
      {"5 under control 1,0", control(1, 0), {5, 0, 0, 0}, true},
      {"6 in 3 bytes", control(1, 0), {6, 0, 0}, true},
      {"6 under control 1,1", control(1, 1), {6, 0, 0, 0}, true},
      {"6 under control 0,0", control(0, 0), {6, 0, 0, 0}, true},
      {"6 without control", std::nullopt, {6, 0, 0, 0}, true},
      {"6 under a control too long to read", [&] {
         // 32 bytes that begin 1, 0 like the dropping control, so only the extra length can
         // explain why the write goes through.
         std::vector<uint8_t> c = control(1, 0);
         c.push_back(0);
         return c;
       }(), {6, 0, 0, 0}, true},
  };
  for (const BootFlowCase& c : cases) {
    // A new environment for each row, since a "BootFlow" or control left by an earlier row would
    // falsify the read-back.
    PlatformEnv env;
    env.Boot();
    if (c.Control) {
      ASSERT_EQ(env.Set(u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID, kNvBsRt, *c.Control),
                EFI_SUCCESS);
    }
    EXPECT_EQ(env.Set(u"BootFlow", BOOT_FLOW_GUID, kNvBsRt, c.Written), EFI_SUCCESS) << c.What;
    const auto reply = env.Get(u"BootFlow", BOOT_FLOW_GUID);
    EXPECT_EQ(reply.Status, c.Stored ? EFI_SUCCESS : EFI_NOT_FOUND) << c.What;
    if (c.Stored) {
      EXPECT_EQ(reply.Data, c.Written) << c.What;
    }
  }
}

}  // namespace
}  // namespace nvar::test
