// SetVariableUntrusted on memory stores: the rules in front of the real
// store write.
#include <gtest/gtest.h>

#include <algorithm>

#include "nvar/variable_guids.h"
#include "smm/set_variable_entry.h"
#include "tests/write/rules_env.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kGuidA;
using fixture::Var;

// An empty vector becomes size 0 with a null pointer, the form of a deletion request. data() of an
// empty vector may or may not be null, so the pointer is chosen explicitly.
EFI_STATUS Set(RulesEnv& Env, const char16_t* Name, const EFI_GUID& Guid, uint32_t Attributes,
               const std::vector<uint8_t>& Data) {
  return SetVariableUntrusted(Env.driver, Name, &Guid, Attributes, Data.size(),
                              Data.empty() ? nullptr : Data.data());
}

TEST(RulesEndToEnd, BootOrderAttributesAndDeletion) {
  RulesEnv env;
  EFI_STATUS s;
  uint32_t attributes = 0;
  // 0x06 lacks the non-volatile bit 0x01 that BootOrder must have. The read that follows shows
  // that the refused request stored nothing.
  EXPECT_EQ(Set(env, u"BootOrder", EFI_GLOBAL_VARIABLE, 0x06, {1, 0}), EFI_INVALID_PARAMETER);
  env.Read(u"BootOrder", EFI_GLOBAL_VARIABLE, &s);
  EXPECT_EQ(s, EFI_NOT_FOUND);

  EXPECT_EQ(Set(env, u"BootOrder", EFI_GLOBAL_VARIABLE, 0x07, {1, 0}), EFI_SUCCESS);
  // 0x47 is 0x07 plus the append bit 0x40. The new entry lands behind the old one, and the append
  // bit does not show up in the attributes read back.
  EXPECT_EQ(Set(env, u"BootOrder", EFI_GLOBAL_VARIABLE, 0x47, {2, 0}), EFI_SUCCESS);
  EXPECT_EQ(env.Read(u"BootOrder", EFI_GLOBAL_VARIABLE, &s, &attributes),
            (std::vector<uint8_t>{1, 0, 2, 0}));
  EXPECT_EQ(attributes, 0x07u);

  EXPECT_EQ(Set(env, u"BootOrder", EFI_GLOBAL_VARIABLE, 0x07, {}), EFI_SUCCESS);
  env.Read(u"BootOrder", EFI_GLOBAL_VARIABLE, &s);
  EXPECT_EQ(s, EFI_NOT_FOUND);
}

TEST(RulesEndToEnd, PlatformLangAgainstStoredCodes) {
  RulesEnv env;
  EXPECT_EQ(Set(env, u"PlatformLangCodes", EFI_GLOBAL_VARIABLE, 0x06, Ascii("en-US;fr-FR")),
            EFI_SUCCESS);
  EXPECT_EQ(Set(env, u"PlatformLang", EFI_GLOBAL_VARIABLE, 0x07, Ascii("fr-FR")), EFI_SUCCESS);
  // A code has to match as a whole: "en" is only the start of the listed "en-US". The refusal
  // leaves the earlier "fr-FR" in place.
  EXPECT_EQ(Set(env, u"PlatformLang", EFI_GLOBAL_VARIABLE, 0x07, Ascii("en")),
            EFI_INVALID_PARAMETER);
  EFI_STATUS s;
  EXPECT_EQ(env.Read(u"PlatformLang", EFI_GLOBAL_VARIABLE, &s), Ascii("fr-FR"));
  EXPECT_EQ(env.driver.ScratchInUse, 0);
}

// The lock key stays in SMRAM: the store only ever holds the state byte.
TEST(RulesEndToEnd, MorKeyNeverReachesTheStore) {
  RulesEnv env;
  // Both flags are set so that the key sequence is in force; without MorLockActive an 8-byte value
  // of this variable is refused.
  env.driver.Flags.ReadyToLockSeen = true;
  env.driver.Flags.MorLockActive = true;
  const std::vector<uint8_t> key = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0};
  const EFI_GUID& guid = MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID;
  const char16_t* name = u"MemoryOverwriteRequestControlLock";

  // The first key locks and the stored byte is 2; the same key sent again further down unlocks and
  // the byte becomes 0.
  EXPECT_EQ(Set(env, name, guid, 0x07, key), EFI_SUCCESS);
  EFI_STATUS s;
  EXPECT_EQ(env.Read(name, guid, &s), std::vector<uint8_t>{2});
  // Read returns only the current value, while this search covers every byte of the store, so a
  // key left behind in a superseded record would be found too.
  EXPECT_EQ(std::search(env.NvBytes().begin(), env.NvBytes().end(), key.begin(), key.end()),
            env.NvBytes().end());

  EXPECT_EQ(Set(env, name, guid, 0x07, key), EFI_SUCCESS);
  EXPECT_EQ(env.Read(name, guid, &s), std::vector<uint8_t>{0});
  EXPECT_EQ(std::search(env.NvBytes().begin(), env.NvBytes().end(), key.begin(), key.end()),
            env.NvBytes().end());
}

// Size is the length of the whole image, so a caller has to raise it along with a longer Lang.
std::vector<uint8_t> DefaultsImage(size_t Size, const char* Lang, bool Added) {
  ImageBuilder b(Size);
  fixture::RecordPlan lang = Var(u"PlatformLang", EFI_GLOBAL_VARIABLE, Ascii(Lang));
  lang.Runtime = true;
  b.Append(lang);
  b.Append(Var(u"Setup", kGuidA, {1, 2, 3}));
  if (Added) b.Append(Var(u"Added", kGuidA, {4}));
  return b.Bytes();
}

// Rewriting "StdDefaults" passes the image check inside the store write.
TEST(RulesEndToEnd, DefaultsImageRewrite) {
  const auto current = DefaultsImage(256, "en-US", false);
  ImageBuilder nv(4096);
  nv.Append(Var(u"StdDefaults", DefaultsVendorGuid, current));
  RulesEnv env(nv.Bytes());
  EFI_STATUS s;

  // "en-GB-x" with its terminator takes 8 bytes against 6 for "en-US", so 258 is the size that
  // fits the language change, and only the added variable is left to refuse.
  const auto added = DefaultsImage(258, "en-GB-x", true);
  EXPECT_EQ(Set(env, u"StdDefaults", DefaultsVendorGuid, 0x03, added), EFI_ACCESS_DENIED);
  EXPECT_EQ(env.Read(u"StdDefaults", DefaultsVendorGuid, &s), current);

  const auto restated = DefaultsImage(258, "en-GB-x", false);
  EXPECT_EQ(Set(env, u"StdDefaults", DefaultsVendorGuid, 0x03, restated), EFI_SUCCESS);
  EXPECT_EQ(env.Read(u"StdDefaults", DefaultsVendorGuid, &s), restated);
  EXPECT_EQ(env.driver.ScratchInUse, 0);
}

}  // namespace
}  // namespace nvar::test
