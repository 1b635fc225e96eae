// The shared JSON variable format, read as other tools write it and written
// as they read it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/cli/tool_error.h"
#include "tools/formats/variable_json.h"

namespace nvar::tool {
namespace {

// The layout virt-firmware's and QEMU's uefi-vars JSON files have.
const char* kForeignFile = R"({
    "version": 2,
    "variables": [
        {
            "name": "BootOrder",
            "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c",
            "attr": 7,
            "data": "01000000"
        },
        {
            "name": "db",
            "guid": "d719b2cb-3d3a-4596-a3bc-dad00e67656f",
            "attr": 39,
            "data": "a1b2",
            "time": "e807091a0b0c00000000000000000000",
            "digest": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
        }
    ]
})";

TEST(VariableJson, ReadsTheSharedFormat) {
  const auto vars = VariablesFromJson(kForeignFile);
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].Name, u"BootOrder");
  EXPECT_TRUE(GuidEqual(&vars[0].Guid, &EFI_GLOBAL_VARIABLE));
  EXPECT_EQ(vars[0].Attributes, 7u);
  // Digit pairs become bytes in the order they are written, with no swapping: "01000000" gives 1,
  // 0, 0, 0.
  EXPECT_EQ(vars[0].Data, (std::vector<uint8_t>{1, 0, 0, 0}));
  // A missing "time" leaves the optional empty, which differs from a time of zero.
  EXPECT_FALSE(vars[0].TimeValue);
  // "attr" is a plain decimal number: 39 is 0x27, the 7 of the first entry plus 0x20.
  EXPECT_EQ(vars[1].Attributes, 39u);
  // The time is 16 raw bytes in hex. e807 is the year low byte first (0x07E8 = 2024), 09 the
  // month, 1a the day (26), then 0b and 0c for 11:12. The assertion guards the dereference below.
  ASSERT_TRUE(vars[1].TimeValue);
  // 2024-09-26 11:12:00 UTC.
  EXPECT_EQ(*vars[1].TimeValue, 1727349120u);
  ASSERT_TRUE(vars[1].Digest);
  // The last of the 32 bytes shows that the digest was read to its end.
  EXPECT_EQ((*vars[1].Digest)[31], 0x1F);
}

TEST(VariableJson, WritesWhatItReads) {
  const auto vars = VariablesFromJson(kForeignFile);
  const std::string text = VariablesToJson(vars);
  // The output is compared as a parsed document, so spacing and key order are free to change.
  const auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["version"], 2);
  EXPECT_EQ(doc["variables"][0]["guid"], "8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(doc["variables"][0]["data"], "01000000");
  // A variable without a time must not gain the field, or reading the file back would give it one.
  EXPECT_FALSE(doc["variables"][0].contains("time"));
  // The time passes through a count of seconds and returns to the same 16 bytes. That works for
  // this sample because its bytes after the minute are all zero.
  EXPECT_EQ(doc["variables"][1]["time"], "e807091a0b0c00000000000000000000");
  // Reading the output again covers what the checks above leave out, such as the digest.
  const auto again = VariablesFromJson(text);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].TimeValue, vars[1].TimeValue);
  EXPECT_EQ(again[1].Digest, vars[1].Digest);
  EXPECT_EQ(again[1].Data, vars[1].Data);
}

// python-uefivars spells the time field "timestamp".
TEST(VariableJson, TimestampIsTheTimeField) {
  const auto vars = VariablesFromJson(
      R"({"version": 2, "variables": [{"name": "db", "guid": "d719b2cb-3d3a-4596-a3bc-dad00e67656f", "attr": 39,
          "data": "00", "timestamp": "e807091a0b0c00000000000000000000"}]})");
  ASSERT_EQ(vars.size(), 1u);
  const auto reference = VariablesFromJson(
      R"({"version": 2, "variables": [{"name": "db", "guid": "d719b2cb-3d3a-4596-a3bc-dad00e67656f", "attr": 39,
          "data": "00", "time": "e807091a0b0c00000000000000000000"}]})");
  // This check has to come first: if both spellings were ignored, two empty optionals would still
  // compare equal.
  EXPECT_TRUE(vars[0].TimeValue.has_value());
  EXPECT_EQ(vars[0].TimeValue, reference[0].TimeValue);
}

TEST(VariableJson, RefusesMalformedFilesWithTheEntryNamed) {
  struct Case {
    const char* Text;
    // A fragment the message must contain. It shows that the text was refused for the intended
    // reason and not for some other one.
    const char* Mentions;
  } cases[] = {
      {"not json", "not a valid JSON"},
      {R"({"version": 1, "variables": []})", "version"},
      {R"({"version": 2})", "variables"},
      {R"({"version": 2, "variables": [{"guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": 7, "data": ""}]})", "missing \"name\""},
      {R"({"version": 2, "variables": [{"name": "A", "guid": "nope", "attr": 7, "data": ""}]})", "\"A\""},
      {R"({"version": 2, "variables": [{"name": "A", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": -1, "data": ""}]})", "attr"},
      {R"({"version": 2, "variables": [{"name": "A", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": 7, "data": "xyz"}]})", "data"},
      {R"({"version": 2, "variables": [{"name": "A", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": 39, "data": "", "time": "00"}]})", "time"},
      {R"({"version": 2, "variables": [{"name": "", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": 7, "data": ""}]})", "name"},
      {R"({"version": 2, "variables": [{"name": "A", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": 39, "data": "", "timestamp": 5}]})", "timestamp"},
      {R"({"version": 2, "variables": [{"name": "A", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": "7", "data": ""}]})", "attr"},
      {R"({"version": 2, "variables": [{"name": "A", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": 39, "data": "",
           "time": "e807091a0b0c00000000000000000000", "timestamp": "e807091a0b0d00000000000000000000"}]})", "differ"},
  };
  // In the last case both times are well formed and differ by one minute (0c against 0d), so it is
  // their disagreement that is refused. Giving both fields is not shown to be an error when they
  // agree.
  for (const Case& c : cases) {
    try {
      VariablesFromJson(c.Text);
      // Reached when nothing was thrown. ADD_FAILURE records the failure without leaving the loop,
      // so the remaining cases still run. An exception of another type would not be caught here
      // and would end the test.
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.Status(), kExitUsage);
      EXPECT_NE(std::string(e.what()).find(c.Mentions), std::string::npos) << e.what();
    }
  }
}

// A file that is not valid JSON is reported by position only: the parser's
// own message quotes the text it stopped in, which may be a variable's data.
TEST(VariableJson, SyntaxErrorsNeverQuoteTheFile) {
  // The parser stops in three different ways: the input ends inside a string, a raw control
  // character sits in a string, and an unquoted value begins like a number with an exponent but
  // has no digits after the "e".
  const char* cases[] = {
      R"({"version": 2, "variables": [{"name": "K", "data": "5ec7e75ec7e7)",
      "{\"version\": 2, \"variables\": [{\"data\": \"5ec7e7\x01\"}]}",
      R"({"version": 2, "variables": [{"data": 5ec7e7}]})",
  };
  for (const char* text : cases) {
    try {
      VariablesFromJson(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.Status(), kExitUsage);
      const std::string message = e.what();
      EXPECT_NE(message.find("not a valid JSON"), std::string::npos) << message;
      EXPECT_NE(message.find("line 1"), std::string::npos) << message;
      // The search uses the first three characters of the data, so even a partly quoted value is
      // caught.
      EXPECT_EQ(message.find("5ec"), std::string::npos) << message;
    }
  }
}

// A number no type holds is refused as bad input (not an internal error),
// and the message does not quote it.
TEST(VariableJson, OverlongNumbersAreBadInputNotQuoted) {
  try {
    // The number is correct JSON syntax, but its exponent is far beyond the range of a double
    // (about 1.8e308). The JSON library reports that as a range error, not a syntax error, so it
    // needs handling apart from the cases above.
    VariablesFromJson(R"({"version": 2, "variables": [{"attr": 5e898032}]})");
    ADD_FAILURE() << "accepted";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.Status(), kExitUsage);
    // The exponent's digits occur nowhere else in the input, so finding them would mean the number
    // was quoted.
    EXPECT_EQ(std::string(e.what()).find("898032"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace nvar::tool
