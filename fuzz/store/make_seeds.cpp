// Writes the seed corpus of store_image_fuzzer into the directory given on
// the command line: well-formed and lightly damaged store images, built
// with the test fixture's byte-level builder and wrapped in the fuzzer's
// input format (store_fuzz_input.h).
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/store/store_fuzz_input.h"
#include "tests/fixture/image_builder.h"

namespace nvar::fuzz {
namespace {

using fixture::ExtensionPlan;
using fixture::GuidForm;
using fixture::ImageBuilder;
using fixture::kDefaultsGuid;
using fixture::kGlobalGuid;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::kGuidC;
using fixture::NameForm;
using fixture::RecordPlan;
using fixture::Update;
using fixture::Var;

// NvarStore flags, spelled out as the image format fixes them.
constexpr uint8_t kNv = 0x01;
constexpr uint8_t kDefaults = 0x02;
constexpr uint8_t kHideShadowed = 0x04;

std::vector<uint8_t> Fill(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

RecordPlan Runtime(RecordPlan r) {
  r.Runtime = true;
  return r;
}

RecordPlan Inline(RecordPlan r) {
  r.Guid_Form = GuidForm::Inline;
  return r;
}

// Appends a variable and Updates data-only versions chained behind it.
size_t AppendChain(ImageBuilder& b, RecordPlan First, const std::vector<std::vector<uint8_t>>& Updates) {
  const size_t head = b.Append(First);
  size_t last = head;
  for (const std::vector<uint8_t>& data : Updates) {
    const size_t next = b.Append(Update(data));
    b.Link(last, next);
    last = next;
  }
  return head;
}

// A typical platform store: boot options, console, setup.
ImageBuilder PlatformStore(size_t Size) {
  ImageBuilder b(Size);
  b.Append(Runtime(Var(u"Boot0000", kGlobalGuid, Fill(24, 0x10))));
  b.Append(Runtime(Var(u"Boot0001", kGlobalGuid, Fill(30, 0x20))));
  b.Append(Runtime(Var(u"BootOrder", kGlobalGuid, {0, 0, 1, 0})));
  b.Append(Runtime(Var(u"PlatformLang", kGlobalGuid, {'e', 'n', '-', 'U', 'S', 0})));
  b.Append(Runtime(Var(u"ConOut", kGlobalGuid, Fill(20, 0x40))));
  b.Append(Var(u"Setup", kGuidA, Fill(48, 0x01)));
  b.Append(Var(u"Timeout", kGlobalGuid, {5, 0}));
  return b;
}

// A defaults image as the data of "StdDefaults"/"MfgDefaults".
std::vector<uint8_t> DefaultsImage(uint8_t Value) {
  ImageBuilder d(640);
  d.Append(Var(u"Setup", kGuidA, Fill(48, Value)));
  d.Append(Var(u"OnlyDefault", kGuidB, {Value}));
  d.Append(Runtime(Var(u"Timeout", kGlobalGuid, {Value, 0})));
  d.Append(Inline(Var(u"InlineDefault", kGuidC, {Value, Value})));
  return d.Bytes();
}

std::vector<uint8_t> Basic() {
  return EncodeFuzzInput(0, {{kNv | kStoreScan, 0, PlatformStore(2048).Bytes()}});
}

std::vector<uint8_t> Chains() {
  ImageBuilder b(2048);
  AppendChain(b, Var(u"Counter", kGuidA, {1}), {{2}, {3, 3}, {4, 4, 4}});
  AppendChain(b, Runtime(Var(u"Setup", kGuidA, Fill(32, 0))), {Fill(32, 1)});
  const size_t dead = AppendChain(b, Var(u"Removed", kGuidB, {9}), {{10}});
  b.Delete(dead);
  b.Append(Var(u"Removed", kGuidB, {11}));  // written again after the deletion
  b.Append(Var(u"Tail", kGuidB, {}));       // no data at all
  return EncodeFuzzInput(0, {{kNv | kStoreScan, 0, b.Bytes()}});
}

std::vector<uint8_t> InlineAndUcs2() {
  ImageBuilder nv(2048);
  nv.Append(Inline(Var(u"InlineGuid", kGuidC, {1, 2, 3})));
  nv.Append(Var(u"\u0100Wide", kGuidA, {4}));  // one unit above 0xFF: UCS-2 form
  RecordPlan forced = Var(u"ForcedWide", kGuidA, {5});
  forced.Name_Form = NameForm::Ucs2;            // UCS-2 although ASCII would do
  nv.Append(forced);
  nv.Append(Var(u"Latin\u00E9\u00FF", kGuidA, {6}));  // 0x80-0xFF stored as bytes
  nv.Append(Inline(Var(u"\u4E2D\u6587", kGuidB, {7, 7})));
  ImageBuilder vol(1024);
  vol.Append(Var(u"ForcedWide", kGuidA, {0x55}));  // ASCII form: another variable
  vol.Append(Var(u"InlineGuid", kGuidC, {0x66}));  // volatile copy
  return EncodeFuzzInput(0, {{kNv | kStoreScan, 0, nv.Bytes()}, {0, 0, vol.Bytes()}});
}

std::vector<uint8_t> Checksums() {
  const uint8_t time1[8] = {0xE8, 0x07, 1, 2, 3, 4, 5, 0};
  const uint8_t time2[8] = {0xE8, 0x07, 6, 7, 8, 9, 10, 0};
  uint8_t digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);

  ImageBuilder b(2048);
  RecordPlan good = Var(u"Checked", kGuidA, Fill(16, 0x30));
  good.Extension = ExtensionPlan{};
  good.Extension->Checksum = true;
  b.Append(good);
  RecordPlan bad = Var(u"BadSum", kGuidA, {1, 2});
  bad.Extension = ExtensionPlan{};
  bad.Extension->CorruptChecksum = true;  // invalid: walked over by its size
  b.Append(bad);
  RecordPlan deadBad = bad;
  deadBad.Name = u"DeadBadSum";
  deadBad.Live = false;  // deleted records are exempt from the checksum
  b.Append(deadBad);

  RecordPlan db = Var(u"db", kGuidB, Fill(40, 0x70));
  db.Authenticated = true;
  db.Extension = fixture::TimeAuthExtension(time1, digest);
  const size_t head = b.Append(db);
  RecordPlan update = Update(Fill(44, 0x90));
  update.Authenticated = true;
  update.Extension = fixture::TimeUpdateExtension(time2);
  const size_t next = b.Append(update);
  b.Link(head, next);

  RecordPlan counted = Var(u"Counted", kGuidB, {3});
  counted.Authenticated = true;
  counted.Extension = ExtensionPlan{};
  counted.Extension->Flags = 0x10;
  counted.Extension->Body = Fill(8, 0);
  counted.Extension->Checksum = true;
  b.Append(counted);
  return EncodeFuzzInput(0, {{kNv | kStoreScan, 0, b.Bytes()}});
}

ImageBuilder DefaultsHost() {
  ImageBuilder b = PlatformStore(4096);
  b.Append(Var(u"StdDefaults", kDefaultsGuid, DefaultsImage(0xD0)));
  const size_t mfg = b.Append(Var(u"MfgDefaults", kDefaultsGuid, DefaultsImage(0xE0)));
  const size_t newer = b.Append(Update(DefaultsImage(0xF0)));  // newest data is the image
  b.Link(mfg, newer);
  return b;
}

std::vector<uint8_t> DefaultsFirst() {
  ImageBuilder vol(1024);
  vol.Append(Var(u"Setup", kGuidA, {0x77}));
  vol.Append(Var(u"VolatileOnly", kGuidB, {1}));
  return EncodeFuzzInput(kOptStdDefaults | kOptMfgDefaults | kOptDefaultsFirst,
                         {{kNv | kHideShadowed | kStoreScan, 0, DefaultsHost().Bytes()},
                          {0, 0, vol.Bytes()}});
}

std::vector<uint8_t> DefaultsInPlace() {
  return EncodeFuzzInput(kOptStdDefaults | kOptEmbeddedInPlace,
                         {{kNv | kStoreScan, 0, DefaultsHost().Bytes()}});
}

std::vector<uint8_t> FourStores() {
  ImageBuilder defaults(1024);  // a defaults store given as an image of its own
  defaults.Append(Var(u"Setup", kGuidA, Fill(8, 0xDD)));
  defaults.Append(Runtime(Var(u"Lang", kGlobalGuid, {'d', 'e'})));
  ImageBuilder nv = PlatformStore(2048);
  nv.Append(Runtime(Var(u"Lang", kGlobalGuid, {'e', 'n'})));
  ImageBuilder second(1024);
  second.Append(Var(u"Setup", kGuidA, Fill(8, 0x22)));
  second.Append(Runtime(Var(u"SecondOnly", kGuidC, {2})));
  ImageBuilder vol(512);
  vol.Append(Runtime(Var(u"Setup", kGuidA, {0x99})));
  vol.Append(Var(u"BootOnly", kGuidC, {3}));
  return EncodeFuzzInput(kOptAtRuntime | kOptSmallNameBuffers,
                         {{kNv | kDefaults | kHideShadowed | kStoreScan, 0, defaults.Bytes()},
                          {kNv | kHideShadowed | kStoreScan, 0, nv.Bytes()},
                          {kNv | kHideShadowed, 0, second.Bytes()},
                          {0, 0, vol.Bytes()}});
}

std::vector<uint8_t> HeadAndBrokenTail() {
  constexpr size_t kHead = 0x48;  // room for a volume header in front of the records
  ImageBuilder b(2048, kHead);
  b.SetCursor(0);
  b.AppendRaw(Fill(kHead, 0));
  // Leading records that are not variables: First moves past them.
  b.Append(Update({1, 2, 3}));
  RecordPlan gone = Var(u"Gone", kGuidA, {4});
  gone.Live = false;
  b.Append(gone);
  b.Append(Var(u"FirstLive", kGuidA, {5}));
  b.Append(Var(u"SecondLive", kGuidB, {6}));
  RecordPlan broken = Var(u"Interrupted", kGuidA, Fill(12, 0));
  broken.EraseSignature = true;  // a write that stopped before its signature
  b.Append(broken);
  return EncodeFuzzInput(0, {{kNv | kStoreScan, static_cast<uint16_t>(kHead), b.Bytes()}});
}

std::vector<uint8_t> Damaged() {
  ImageBuilder b(2048);
  b.Append(Var(u"Before", kGuidA, {1}));
  RecordPlan unsigned_ = Var(u"NoSignature", kGuidA, {2});
  unsigned_.EraseSignature = true;  // skipped by its size
  b.Append(unsigned_);
  RecordPlan shortNext = Var(u"ShortNext", kGuidA, {3});
  shortNext.NextOverride = 5;  // inside itself: invalid
  b.Append(shortNext);
  RecordPlan farNext = Var(u"FarNext", kGuidA, {4});
  farNext.NextOverride = 0x100000;  // beyond Free: invalid
  b.Append(farNext);
  RecordPlan brokenLink = Var(u"BrokenLink", kGuidB, {5});
  const size_t head = b.Append(brokenLink);
  RecordPlan badUpdate = Update({6});
  badUpdate.EraseSignature = true;  // the link points at a record that is not valid
  const size_t next = b.Append(badUpdate);
  b.Link(head, next);
  RecordPlan tinyExt = Var(u"TinyExtension", kGuidA, {7});
  tinyExt.Extension = ExtensionPlan{};
  tinyExt.Extension->SizeOverride = 1;  // below the smallest trailer
  b.Append(tinyExt);
  RecordPlan hugeExt = Var(u"HugeExtension", kGuidA, {8});
  hugeExt.Extension = ExtensionPlan{};
  hugeExt.Extension->SizeOverride = 0xFFF0;  // reaches in front of the record
  b.Append(hugeExt);
  RecordPlan farIndex = Var(u"FarIndex", kGuidA, {9});
  farIndex.GuidIndex = 200;  // an entry that lies outside a 2 KiB image
  b.Append(farIndex);
  RecordPlan allFlags = Var(u"FlagsFF", kGuidA, {10});
  allFlags.FlagsOverride = 0xFF;
  b.Append(allFlags);
  RecordPlan noTerminator = Var(u"", kGuidA, {});
  noTerminator.RawName = std::vector<uint8_t>{'A', 'B', 'C'};  // name runs to the record end
  b.Append(noTerminator);
  b.Append(Var(u"After", kGuidB, {11}));
  RecordPlan endsWalk = Var(u"EndsWalk", kGuidA, {12});
  endsWalk.SizeOverride = 0xFFFF;  // implausible size: the walk cannot go on
  b.Append(endsWalk);
  b.Append(Var(u"Unreachable", kGuidA, {13}));
  return EncodeFuzzInput(0, {{kNv | kStoreScan, 0, b.Bytes()}});
}

std::vector<uint8_t> Names() {
  ImageBuilder b(4096);
  b.Append(Var(u"B", kGuidA, {1}));
  b.Append(Var(u"Boot0001", kGuidA, {2}));
  b.Append(Var(u"boot0001", kGuidA, {3}));  // same bucket, another variable
  b.Append(Var(u"Boot0001", kGuidB, {4}));  // same name, another GUID
  b.Append(Var(u"_Underscore", kGuidA, {5}));
  b.Append(Var(u"9Digit", kGuidA, {6}));
  b.Append(Var(u"", kGuidA, {7}));  // empty name
  std::u16string longName;
  for (int i = 0; i < 300; ++i) longName.push_back(static_cast<char16_t>(u'a' + i % 26));
  b.Append(Var(longName, kGuidC, {8}));
  std::u16string longWide = longName.substr(0, 120);
  longWide[3] = 0x263A;
  b.Append(Var(longWide, kGuidC, {9}));
  return EncodeFuzzInput(kOptSmallNameBuffers, {{kNv | kStoreScan, 0, b.Bytes()}});
}

std::vector<uint8_t> Many() {
  ImageBuilder b(20480);
  for (int i = 0; i < 1300; ++i) {  // more variables than the cache has nodes
    std::u16string name;
    name.push_back(static_cast<char16_t>(u'A' + i % 26));
    name.push_back(static_cast<char16_t>(u'a' + (i / 26) % 26));
    name.push_back(static_cast<char16_t>(u'0' + i / 676));
    b.Append(Var(name, i % 3 == 0 ? kGuidA : kGuidB, {}));
  }
  ImageBuilder vol(256);
  vol.Append(Var(u"Zz1", kGuidB, {1}));  // also in the NV store, which has no node for it
  return EncodeFuzzInput(0, {{kNv | kStoreScan, 0, b.Bytes()}, {0, 0, vol.Bytes()}});
}

std::vector<uint8_t> Tiny() {
  ImageBuilder one(64);
  one.Append(Var(u"X", kGuidA, {1}));
  return EncodeFuzzInput(0, {{kNv | kStoreScan, 0, {}},
                             {kNv | kStoreScan, 0, {0x4E, 0x56, 0x41, 0x52, 0x0B}},
                             {kNv | kStoreScan, 0, std::vector<uint8_t>(64, 0xFF)},
                             {kNv | kStoreScan, 0, one.Bytes()}});
}

struct Seed {
  const char* name;
  std::vector<uint8_t> (*make)();
};

const Seed kSeeds[] = {
    {"basic", Basic},
    {"chains", Chains},
    {"inline_ucs2", InlineAndUcs2},
    {"checksums", Checksums},
    {"defaults_first", DefaultsFirst},
    {"defaults_in_place", DefaultsInPlace},
    {"four_stores", FourStores},
    {"head_broken_tail", HeadAndBrokenTail},
    {"damaged", Damaged},
    {"names", Names},
    {"many", Many},
    {"tiny", Tiny},
};

}  // namespace
}  // namespace nvar::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    std::filesystem::create_directories(dir);
    for (const nvar::fuzz::Seed& seed : nvar::fuzz::kSeeds) {
      const std::vector<uint8_t> bytes = seed.make();
      const std::string path = dir + "/" + seed.name;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seed generation failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
