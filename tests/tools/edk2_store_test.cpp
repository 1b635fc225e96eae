// The edk2 store file layout and writer, checked against the store files
// Debian's ovmf package ships (read at their fixed offsets here, not with
// the code under test), and the variables an OVMF store gets for an image.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"
#include "support/little_endian.h"
#include "tools/formats/edk2_export.h"
#include "tools/formats/edk2_store_reader.h"
#include "tools/formats/edk2_store_writer.h"
#include "tools/formats/ovmf_store_variables.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

using edk2::StoreLayout;
using edk2::StoreVariable;
using Bytes = std::vector<uint8_t>;

// Checks the layout, the writer and the choice of variables for edk2 stores. Where Debian's files
// are installed they serve as the reference: layouts parsed from them must rebuild an empty store
// byte for byte, and a record written anew must equal the one in the file. Other tests work on
// values built here, covering the plain header, the capacity limit, refusals and the variables
// added for Secure Boot. The last link is a round trip, in which the exported store goes through
// the reader that import uses.
const char* kOvmfDir = "/usr/share/OVMF/";

// A file that cannot be opened gives an empty result, which DEBIAN_STORE turns into a skipped
// test.
Bytes Slurp(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file of Debian's ovmf package; the test is skipped without it.
#define DEBIAN_STORE(var, name)                                                   \
  const Bytes var = Slurp(std::string(kOvmfDir) + (name));                        \
  if (var.empty()) GTEST_SKIP() << kOvmfDir << (name) << " missing (Debian package ovmf)"

// Debian's OVMF_VARS_4M.snakeoil.fd: the live "PK" record (header, name,
// data), as found by reading the file.
constexpr size_t kSnakeoilPkOffset = 0x455c;
// 60 bytes of header, 6 for "PK" with its terminator in 16-bit characters and 935 of data make
// 1001.
constexpr size_t kSnakeoilPkSize = 60 + 6 + 935;

// The record a StoreVariable needs to reproduce a stored record's bytes.
StoreVariable VariableOfRecord(const Bytes& File, size_t Offset) {
  // Nothing is checked here, neither the start mark nor the state, so Offset must point at a
  // complete record with the 60-byte authenticated header.
  StoreVariable v;
  const uint8_t* r = File.data() + Offset;
  v.Attributes = LoadLe32(r + 4);
  std::memcpy(v.TimeStamp.data(), r + 16, 16);
  // The two sizes follow the 16-byte time stamp and a 4-byte index; the GUID at 44 ends the
  // header, and the name begins at 60.
  const uint32_t nameSize = LoadLe32(r + 36), dataSize = LoadLe32(r + 40);
  std::memcpy(&v.Guid, r + 44, 16);
  // Leaves out the terminator: a size of 6 reads the characters at 0 and 2. Adding 2 on the left,
  // not subtracting it on the right, keeps a size below 2 from wrapping around.
  for (uint32_t i = 0; i + 2 < nameSize; i += 2) v.Name.push_back(static_cast<char16_t>(LoadLe16(r + 60 + i)));
  v.Data.assign(r + 60 + nameSize, r + 60 + nameSize + dataSize);
  return v;
}

TEST(Edk2StoreLayout, EmptyStoreOfTheDefaultLayoutIsDebiansOvmfVars4M) {
  DEBIAN_STORE(debian, "OVMF_VARS_4M.fd");
  // Compares the whole file, so headers, erased areas and the working block all have to match.
  EXPECT_EQ(edk2::EmptyStoreFile(edk2::DebianOvmfVars4MLayout()), debian);
}

TEST(Edk2StoreLayout, LayoutsOfDebiansStoresRebuildThem) {
  DEBIAN_STORE(small, "OVMF_VARS.fd");
  DEBIAN_STORE(snakeoil, "OVMF_VARS_4M.snakeoil.fd");
  std::string why;
  const auto s = edk2::ParseStoreLayout(small, &why);
  ASSERT_TRUE(s) << why;
  EXPECT_EQ(s->FvLength, 131072u);
  EXPECT_EQ(edk2::EmptyStoreFile(*s), small);
  // A store OVMF has written (many records) has the default layout.
  const auto k = edk2::ParseStoreLayout(snakeoil, &why);
  ASSERT_TRUE(k) << why;
  // The layouts are compared through the files they produce, so the records in the snakeoil store
  // must have no influence on what is parsed.
  EXPECT_EQ(edk2::EmptyStoreFile(*k), edk2::EmptyStoreFile(edk2::DebianOvmfVars4MLayout()));
}

TEST(Edk2StoreLayout, RefusesDamagedOrForeignFiles) {
  DEBIAN_STORE(good, "OVMF_VARS_4M.fd");
  struct Case {
    const char* What;
    std::function<void(Bytes&)> Damage;
    const char* Reason;
  };
  // Changing byte 16, 40 or 48 also breaks the header checksum, yet other reasons are expected for
  // them. The parser therefore has to look at the signature and the header length before it
  // verifies the sum. The store header starts at 0x48, with its size at +16 and its format byte at
  // +20.
  const Case cases[] = {
      {"empty", [](Bytes& f) { f.clear(); }, "too short"},
      {"truncated", [](Bytes& f) { f.resize(f.size() - 4096); }, "is neither the file size"},
      {"padded, not with zeros", [](Bytes& f) { f.resize(f.size() + 4096, 0xFF); }, "nor followed by zeros"},
      {"foreign volume", [](Bytes& f) { f[16] ^= 1; }, "not an edk2 variable store volume"},
      {"no _FVH", [](Bytes& f) { f[40] = 'x'; }, "not an edk2 variable store volume"},
      {"checksum", [](Bytes& f) { f[44] ^= 1; }, "checksum"},
      {"header length", [](Bytes& f) { StoreLe16(&f[48], 0x7FFE); }, "header length"},
      {"store signature", [](Bytes& f) { f[0x48] ^= 1; }, "no variable store header"},
      {"store not formatted", [](Bytes& f) { f[0x48 + 20] = 0xFF; }, "not formatted"},
      {"store past volume", [](Bytes& f) { StoreLe32(&f[0x48 + 16], 0x90000); }, "does not fit"},
      {"no working block", [](Bytes& f) { f[0x41000] ^= 1; }, "working block"},
  };
  for (const Case& c : cases) {
    Bytes f = good;
    c.Damage(f);
    std::string why;
    EXPECT_FALSE(edk2::ParseStoreLayout(f, &why)) << c.What;
    // Checks the reason too, since a file refused for something else would mean that the intended
    // check was not reached.
    EXPECT_NE(why.find(c.Reason), std::string::npos) << c.What << ": " << why;
  }
}

TEST(Edk2StoreWriter, RecordsMatchTheOnesOvmfWrote) {
  DEBIAN_STORE(snakeoil, "OVMF_VARS_4M.snakeoil.fd");
  const StoreVariable pk = VariableOfRecord(snakeoil, kSnakeoilPkOffset);
  // Guards the fixed offset: a package with a different file would fail here and not in a
  // confusing comparison of bytes.
  ASSERT_EQ(pk.Name, u"PK");
  ASSERT_EQ(pk.Attributes, 0x27u);
  const StoreLayout layout = edk2::DebianOvmfVars4MLayout();
  // PK twice: the second record starts on the 4-byte boundary behind the first.
  const Bytes file = edk2::BuildStoreFile(layout, {pk, pk});
  // The record is 1001 bytes long, so the second one starts 1004 bytes after the first when the
  // first is aligned.
  const size_t first = layout.VariablesBegin(), second = (first + kSnakeoilPkSize + 3) / 4 * 4;
  // These bytes include the start mark and the state, which VariableOfRecord does not carry over;
  // the writer has to produce them itself.
  const Bytes want(snakeoil.begin() + kSnakeoilPkOffset, snakeoil.begin() + kSnakeoilPkOffset + kSnakeoilPkSize);
  EXPECT_EQ(Bytes(file.begin() + first, file.begin() + first + kSnakeoilPkSize), want);
  EXPECT_EQ(Bytes(file.begin() + second, file.begin() + second + kSnakeoilPkSize), want);
  // Padding and the rest of the store stay erased; the headers and the
  // working block are the empty store's.
  Bytes rest = file;
  // With both records blanked out the file must equal an empty store, which also proves that the 3
  // padding bytes between them are 0xFF.
  std::fill(rest.begin() + first, rest.begin() + first + kSnakeoilPkSize, 0xFF);
  std::fill(rest.begin() + second, rest.begin() + second + kSnakeoilPkSize, 0xFF);
  EXPECT_EQ(rest, edk2::EmptyStoreFile(layout));
}

TEST(Edk2StoreWriter, PlainStoresGetThe32ByteHeader) {
  StoreLayout plain = edk2::DebianOvmfVars4MLayout();
  plain.Authenticated = false;
  // The time stamp is left empty; the plain header has no room for one.
  const Bytes file = edk2::BuildStoreFile(plain, {{u"A", EFI_GLOBAL_VARIABLE, 0x7, {0x42}, {}}});
  const uint8_t* r = file.data() + plain.VariablesBegin();
  // In order: the start mark 0x55AA with its low byte first, state 0x3F, a reserved byte,
  // attributes 7, name size 4 and data size 1. The GUID, the name with its terminator and the data
  // byte follow, and the last 0xFF is still erased.
  const Bytes want = {0xAA, 0x55, 0x3F, 0x00, 0x07, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0,
                      // EFI_GLOBAL_VARIABLE as stored
                      0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C,
                      'A', 0, 0, 0, 0x42, 0xFF};
  EXPECT_EQ(Bytes(r, r + want.size()), want);
  // The store header names the plain form.
  EXPECT_EQ(file[plain.FvHeaderLength], 0x16);
  // The plain store's GUID begins with ddcf3616, stored as 16 36 CF DD, so bytes 0 and 3 are
  // enough to recognise it.
  EXPECT_EQ(file[plain.FvHeaderLength + 3], 0xDD);
}

TEST(Edk2StoreWriter, FillsTheStoreToItsLastByteAndNoFurther) {
  const StoreLayout layout = edk2::DebianOvmfVars4MLayout();
  // The room for records alone, with the headers in front already taken off.
  const size_t capacity = layout.VariablesEnd() - layout.VariablesBegin();
  // One record: 60-byte header, "A" with its terminator, then data up to the end.
  StoreVariable v{u"A", EFI_GLOBAL_VARIABLE, 0x7, Bytes(capacity - 64, 0x5A), {}};
  const Bytes full = edk2::BuildStoreFile(layout, {v});
  // The last byte of the store belongs to the data, so nothing is held back at the end.
  EXPECT_EQ(full[layout.VariablesEnd() - 1], 0x5A);
  // Two records whose padding would run past the end still fit: the last
  // one needs none.
  StoreVariable small{u"B", EFI_GLOBAL_VARIABLE, 0x7, Bytes(1, 1), {}};
  // "B" takes 60 + 4 + 1 = 65 bytes. The first record now ends at capacity - 69, which rounds up
  // to capacity - 68 when the capacity is a multiple of 4, and "B" then ends at capacity - 3.
  v.Data.resize(capacity - 64 - 68 - 1);
  EXPECT_NO_THROW(edk2::BuildStoreFile(layout, {v, small}));
  // One byte more than fits: 64 + (capacity - 63) = capacity + 1, the figure the message has to
  // name.
  v.Data.resize(capacity - 64 + 1);
  try {
    edk2::BuildStoreFile(layout, {v});
    ADD_FAILURE() << "a variable one byte too large was written";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.Status(), kExitUsage);
    EXPECT_NE(std::string(e.what()).find("need " + std::to_string(capacity + 1) + " bytes"), std::string::npos)
        << e.what();
  }
}

TEST(Edk2StoreWriter, RefusesWhatARecordCannotExpress) {
  StoreLayout plain = edk2::DebianOvmfVars4MLayout();
  plain.Authenticated = false;
  const StoreLayout auth = edk2::DebianOvmfVars4MLayout();
  struct Case {
    const char* What;
    StoreVariable Variable;
    // A reference, so the two layouts above must outlive the table.
    const StoreLayout& Layout;
    const char* Reason;
  };
  // The embedded NUL needs the explicit length 3, or the string would end after "A". Attributes 6
  // lack the non-volatile bit, 0x47 is 7 plus the append bit 0x40, and 0x27 asks for
  // authentication that a plain record cannot hold.
  const Case cases[] = {
      {"empty name", {u"", EFI_GLOBAL_VARIABLE, 7, {1}, {}}, auth, "empty name"},
      {"NUL in name", {std::u16string(u"A\0B", 3), EFI_GLOBAL_VARIABLE, 7, {1}, {}}, auth, "U+0000"},
      {"no data", {u"A", EFI_GLOBAL_VARIABLE, 7, {}, {}}, auth, "no data"},
      {"volatile", {u"A", EFI_GLOBAL_VARIABLE, 6, {1}, {}}, auth, "not non-volatile"},
      {"append bit", {u"A", EFI_GLOBAL_VARIABLE, 0x47, {1}, {}}, auth, "0x40"},
      {"AT in a plain store", {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, {1}, {}}, plain, "authenticated"},
  };
  for (const Case& c : cases) {
    try {
      edk2::BuildStoreFile(c.Layout, {c.Variable});
      ADD_FAILURE() << c.What << " was written";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.Status(), kExitUsage) << c.What;
      EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << c.What << ": " << e.what();
    }
  }
}

// Matches name and GUID together. The result points into Vs, so the vector must live longer than
// the pointer; nullptr means not found.
const StoreVariable* FindStored(const std::vector<StoreVariable>& Vs, const char16_t* Name, const EFI_GUID& Guid) {
  for (const StoreVariable& v : Vs) {
    if (v.Name == Name && std::memcmp(&v.Guid, &Guid, sizeof Guid) == 0) return &v;
  }
  return nullptr;
}

// Without a Time the entry has no time value at all, which is not the same as a time of 0.
VariableEntry Entry(const char16_t* Name, const EFI_GUID& Guid, uint32_t Attributes, Bytes Data,
                    std::optional<uint64_t> Time = {}) {
  VariableEntry e;
  e.Name = Name;
  e.Guid = Guid;
  e.Attributes = Attributes;
  e.Data = std::move(Data);
  e.TimeValue = Time;
  return e;
}

TEST(OvmfStoreVariables, SecureBootEnableExactlyWhenPkIsEnrolled) {
  // 2025-03-10 02:53:48, the time stamp of the snakeoil keys.
  const uint64_t t = 1741575228;
  // The stored "SecureBootEnable" contradicts the enrolled PK on purpose, to show that the value
  // is derived from PK and not copied.
  const std::vector<VariableEntry> enrolled = {
      Entry(u"PK", EFI_GLOBAL_VARIABLE, 0x27, {1, 2}, t),
      Entry(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, {3}, t),
      Entry(u"SetupMode", EFI_GLOBAL_VARIABLE, 0x6, {0}),
      // The image's own copy (from an imported OVMF store) says off.
      Entry(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, 0x3, {0}),
      Entry(u"VendorKeysNv", VENDOR_KEYS_NV_GUID, 0x3, {0}),
  };
  const auto on = OvmfStoreVariables(enrolled);
  EXPECT_FALSE(FindStored(on, u"SetupMode", EFI_GLOBAL_VARIABLE)) << "volatile variables stay out";
  const StoreVariable* enable = FindStored(on, u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID);
  ASSERT_TRUE(enable);
  EXPECT_EQ(enable->Data, Bytes{1});
  EXPECT_EQ(enable->Attributes, 0x3u);
  const StoreVariable* pk = FindStored(on, u"PK", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(pk);
  // The year comes first in little-endian order, 0x07E9 = 2025, then month, day, hour, minute and
  // second. The remaining bytes are zero.
  const std::array<uint8_t, 16> time = {0xE9, 0x07, 3, 10, 2, 53, 48};
  EXPECT_EQ(pk->TimeStamp, time);
  // Neither certdb nor CustomMode is among the entries passed in; both are added for the firmware.
  EXPECT_EQ(FindStored(on, u"certdb", kOvmfCertDbGuid)->Attributes, 0x27u);
  EXPECT_EQ(FindStored(on, u"CustomMode", kOvmfCustomModeGuid)->Data, Bytes{0});
  const StoreVariable* vendor = FindStored(on, u"VendorKeysNv", kOvmfVendorKeysGuid);
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor->Data, Bytes{0});
  // The image holds it with 0x3; the store gets 0x23, which adds the time-based authentication bit
  // 0x20, and a different GUID.
  EXPECT_EQ(vendor->Attributes, 0x23u);
  size_t copies = 0;
  // Adds 1 for each match whatever its GUID, so a leftover copy of the image's own variable would
  // make it 2.
  for (const StoreVariable& v : on) copies += v.Name == u"SecureBootEnable";
  EXPECT_EQ(copies, 1u);

  // PK without time-based authentication is no enrolled key for the
  // driver, but OVMF would enforce it: "SecureBootEnable" says off.
  const auto off = OvmfStoreVariables({Entry(u"PK", EFI_GLOBAL_VARIABLE, 0x7, {1}),
                                       Entry(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, 0x3, {1})});
  enable = FindStored(off, u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID);
  ASSERT_TRUE(enable);
  EXPECT_EQ(enable->Data, Bytes{0});
  // The input has no "VendorKeysNv", and none is made up for it.
  EXPECT_FALSE(FindStored(off, u"VendorKeysNv", kOvmfVendorKeysGuid));
  // No PK: none, as in Debian's empty store.
  const auto none = OvmfStoreVariables({Entry(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, 0x3, {1})});
  EXPECT_FALSE(FindStored(none, u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID));
}

// The export and the reader of `import` agree: every variable comes back
// with its attributes, data and time, in both layouts.
TEST(Edk2Export, ImportsReaderReadsTheStoreBack) {
  // Chosen to differ in what a record can get wrong: data lengths that need padding, a longer
  // value, entries with and without a time, and a name with a space and a character outside ASCII.
  const std::vector<VariableEntry> served = {
      Entry(u"PK", EFI_GLOBAL_VARIABLE, 0x27, {1, 2, 3}, 1741575228),
      Entry(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, Bytes(1000, 7), 1741575229),
      Entry(u"Boot0001", EFI_GLOBAL_VARIABLE, 0x7, {9, 9, 9, 9, 9}),
      Entry(u"Odd name \u00e9", VENDOR_KEYS_NV_GUID, 0x3, {1}),
  };
  // An empty string asks for the default layout. The smaller Debian store joins as a second model
  // when it is installed, and otherwise the test runs with the default alone.
  std::vector<std::string> likes = {""};
  if (!Slurp(std::string(kOvmfDir) + "OVMF_VARS.fd").empty()) likes.push_back(std::string(kOvmfDir) + "OVMF_VARS.fd");
  for (const std::string& like : likes) {
    const std::vector<Edk2Variable> back = ReadEdk2Store(Edk2StoreFor(served, like));
    for (const VariableEntry& want : served) {
      const Edk2Variable* got = nullptr;
      for (const Edk2Variable& b : back) {
        if (b.Variable.Name == want.Name && std::memcmp(&b.Variable.Guid, &want.Guid, sizeof want.Guid) == 0) got = &b;
      }
      ASSERT_TRUE(got) << like;
      EXPECT_EQ(got->Variable.Attributes, want.Attributes);
      EXPECT_EQ(got->Variable.Data, want.Data);
      // Compares optionals, so an entry without a time must come back without one and not with
      // zero.
      EXPECT_EQ(got->Variable.TimeValue, want.TimeValue);
    }
    // Beside them only the firmware's own: certdb, CustomMode, SecureBootEnable.
    EXPECT_EQ(back.size(), served.size() + 3) << like;
  }
}

TEST(OvmfStoreVariables, RefusesAuthenticationEdk2CannotExpress) {
  const struct {
    VariableEntry Variable;
    const char* Reason;
  } cases[] = {
      {Entry(u"Counted", EFI_GLOBAL_VARIABLE, 0x17, {1}), "count-based"},
      {Entry(u"Sealed", VENDOR_KEYS_NV_GUID, 0x27, {1}, 5), "private authenticated"},
  };
  for (const auto& c : cases) {
    try {
      OvmfStoreVariables({c.Variable});
      ADD_FAILURE() << c.Reason << " accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.Status(), kExitUsage);
      EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace nvar::tool
