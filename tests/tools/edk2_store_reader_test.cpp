// The edk2 store reader on Debian's OVMF stores (black-box samples, when the
// ovmf package is installed) and on small stores built byte by byte here,
// with every record state and the damage a file can carry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/formats/edk2_store_reader.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the store reader on stores assembled in memory and on the samples of the ovmf package.
// PlainStore lays out a valid volume with the Put helpers, which write little-endian values at
// fixed offsets without a bounds check. The tests then vary the record states or damage one field
// of a good store, and compare what ReadEdk2Store returns or how it fails. The volume checksum is
// computed after the other header fields are set, since it covers them.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Lowest byte first: 0x0004FEFF is stored as FF FE 04 00.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The parsed GUID is used without a check, so the text has to be a valid one.
void PutGuidText(Bytes& b, size_t at, const char* text) {
  const EFI_GUID g = *ParseGuidArgument(text);
  std::memcpy(b.data() + at, &g, 16);
}

// State is written as given, so a test can make a record in any stage of its life. Name is widened
// character by character and should be plain ASCII.
struct PlainRecord {
  uint8_t State;
  std::string Name;
  uint32_t Attributes;
  Bytes Data;
};

// A 4 KiB volume: EFI_SYSTEM_NV_DATA_FV_GUID volume header with its
// checksum, a plain store header, the records (32-byte headers), 0xFF after.
Bytes PlainStore(const std::vector<PlainRecord>& Records) {
  // 0xFF is erased flash. The records are not checked against these 4096 bytes, so a test has to
  // keep them small.
  Bytes b(4096, 0xFF);
  // Zeroes the 72-byte volume header, including the checksum field, which must count as 0 while
  // the sum is taken.
  std::fill(b.begin(), b.begin() + 72, 0);
  PutGuidText(b, 16, "fff12b8d-7696-4c8b-a985-2747075b4f50");
  Put32(b, 32, 4096);
  std::memcpy(b.data() + 40, "_FVH", 4);
  Put32(b, 44, 0x0004FEFF);
  Put16(b, 48, 72);
  b[55] = 2;
  // The block map says one block of 4096 bytes. The 8 zero bytes behind it end the map and bring
  // the header to 56 + 8 + 8 = 72 bytes.
  Put32(b, 56, 1);
  Put32(b, 60, 4096);
  uint16_t sum = 0;
  // The header's 16-bit words must add up to 0 modulo 0x10000, so the negated sum is stored: a sum
  // of 0x1234 gives 0xEDCC.
  for (size_t i = 0; i < 72; i += 2) sum = static_cast<uint16_t>(sum + (b[i] | b[i + 1] << 8));
  Put16(b, 50, static_cast<uint16_t>(0x10000 - sum));
  PutGuidText(b, 72, "ddcf3616-3275-4164-98b6-fe85707ffe7d");
  Put32(b, 88, 4096 - 72);
  // These two bytes mark the store as formatted and healthy.
  b[92] = 0x5A;
  b[93] = 0xFE;
  std::fill(b.begin() + 94, b.begin() + 100, 0);
  size_t p = 100;
  for (const PlainRecord& r : Records) {
    // Counts bytes with the terminator: "A" takes 4.
    const size_t nameSize = 2 * (r.Name.size() + 1);
    Put16(b, p, 0x55AA);
    b[p + 2] = r.State;
    b[p + 3] = 0;
    Put32(b, p + 4, r.Attributes);
    Put32(b, p + 8, static_cast<uint32_t>(nameSize));
    Put32(b, p + 12, static_cast<uint32_t>(r.Data.size()));
    PutGuidText(b, p + 16, "12345678-1234-5678-9abc-def012345678");
    // Runs one step past the last character to write the terminator.
    for (size_t i = 0; i <= r.Name.size(); ++i) Put16(b, p + 32 + 2 * i, i < r.Name.size() ? r.Name[i] : 0);
    std::copy(r.Data.begin(), r.Data.end(), b.begin() + static_cast<std::ptrdiff_t>(p + 32 + nameSize));
    // Records start on 4-byte boundaries. "A" with 3 data bytes at 100 ends at 139, so the next
    // one would start at 140.
    p = (p + 32 + nameSize + r.Data.size() + 3) & ~size_t{3};
  }
  return b;
}

// Keyed by name alone, which is enough because PlainStore gives its records one and the same GUID.
std::map<std::string, Bytes> Values(const std::vector<Edk2Variable>& Vars) {
  std::map<std::string, Bytes> out;
  for (const Edk2Variable& v : Vars) out[Ucs2ToUtf8(v.Variable.Name)] = v.Variable.Data;
  return out;
}

TEST(Edk2StoreReader, CurrentValuesByRecordState) {
  // A state starts as 0xFF and loses bits as the record moves on: 0x7F has a valid header, 0x3F is
  // added, 0x3E is in transition to deletion, and 0x3D and 0x3C are deleted.
  const Bytes store = PlainStore({
      {0x3F, "Added", 7, {1}},
      {0x3C, "Gone", 7, {2}},
      {0x3D, "Replaced", 7, {3}},
      {0x3F, "Replaced", 7, {4}},
      {0x3E, "Moving", 7, {5}},       // deletion began, no newer copy: still the value
      {0x3E, "Moved", 7, {6}},
      {0x3F, "Moved", 7, {7}},        // the added copy wins over the transition
      {0x7F, "Unfinished", 7, {8}},   // header only: data never became valid
  });
  const auto vars = ReadEdk2Store(store);
  const std::map<std::string, Bytes> expected = {
      {"Added", {1}}, {"Replaced", {4}}, {"Moving", {5}}, {"Moved", {7}}};
  EXPECT_EQ(Values(vars), expected);
  EXPECT_EQ(vars[0].Variable.Attributes, 7u);
  EXPECT_EQ(GuidText(vars[0].Variable.Guid), "12345678-1234-5678-9abc-def012345678");
}

TEST(Edk2StoreReader, RefusesDamagedAndForeignFiles) {
  // The single record starts at 100, which puts its state at 102, name size at 108, data size at
  // 112, name at 132, terminator at 134 and data at 136. The offsets in the cases below rely on
  // this.
  const Bytes good = PlainStore({{0x3F, "A", 7, {1, 2, 3}}});
  struct Case {
    const char* What;
    std::function<void(Bytes&)> Damage;
  };
  const Case cases[] = {
      {"truncated in a record", [](Bytes& b) { b.resize(120); }},
      {"truncated in the volume header", [](Bytes& b) { b.resize(40); }},
      {"checksum", [](Bytes& b) { b[44] ^= 1; }},
      {"foreign file system", [](Bytes& b) { b[16] ^= 1; }},
      {"no store header", [](Bytes& b) { b[72] ^= 1; }},
      {"store larger than the file", [](Bytes& b) { Put32(b, 88, 0x10000); }},
      {"not formatted", [](Bytes& b) { b[92] = 0xFF; }},
      {"unknown state", [](Bytes& b) { b[102] = 0x12; }},
      {"odd name size", [](Bytes& b) { Put32(b, 108, 3); }},
      {"data past the store", [](Bytes& b) { Put32(b, 112, 0x7FFFFFFF); }},
      {"name without terminator", [](Bytes& b) { Put16(b, 134, 'x'); }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so the damage does not add up.
    Bytes b = good;
    c.Damage(b);
    try {
      ReadEdk2Store(b);
      ADD_FAILURE() << "accepted: " << c.What;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.Status(), kExitUsage) << c.What;
    }
  }
}

// Gives an empty result when the file cannot be opened, so the caller checks for the package
// first.
Bytes ReadSample(const char* Name) {
  std::ifstream in(std::string("/usr/share/OVMF/") + Name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Edk2StoreReader, DebianOvmfStores) {
  if (!std::filesystem::exists("/usr/share/OVMF/OVMF_VARS_4M.ms.fd")) {
    GTEST_SKIP() << "Debian's ovmf package is not installed: no OVMF_VARS samples";
  }
  EXPECT_TRUE(ReadEdk2Store(ReadSample("OVMF_VARS.fd")).empty());
  for (const char* name : {"OVMF_VARS_4M.ms.fd", "OVMF_VARS_4M.snakeoil.fd", "OVMF_VARS.ms.fd"}) {
    const auto vars = ReadEdk2Store(ReadSample(name));
    // Holds pointers into vars, which must stay unchanged while the map is in use.
    std::map<std::string, const Edk2Variable*> by;
    for (const Edk2Variable& v : vars) by[Ucs2ToUtf8(v.Variable.Name)] = &v;
    for (const char* key : {"PK", "KEK", "db", "dbx"}) {
      ASSERT_TRUE(by.count(key)) << name << ": " << key;
      // 0x27 is non-volatile, boot service, runtime and time-based authentication.
      EXPECT_EQ(by[key]->Variable.Attributes, 0x27u) << name << ": " << key;
      EXPECT_TRUE(by[key]->Variable.TimeValue.has_value());
      EXPECT_GT(*by[key]->Variable.TimeValue, 0u) << name << ": " << key << " has a time stamp";
    }
    ASSERT_TRUE(by.count("Boot0000")) << name;
    // The older BootOrder records of these stores are deleted (0x3D).
    EXPECT_FALSE(by.count("BootOrder")) << name;
    // EFI_SIGNATURE_LIST of X.509 certificates: the list's type GUID first.
    EXPECT_EQ(GuidText(*reinterpret_cast<const EFI_GUID*>(by["PK"]->Variable.Data.data())),
              "a5c059a1-94e4-4aa7-87b5-ab155c2bf072");
  }
}

}  // namespace
}  // namespace nvar::tool
