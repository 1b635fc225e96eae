/*
 * Builds a provisioned flash image, boots the driver on it and enrols a shared set of keys. The
 * constructor writes the factory records to flash and then boots; a later boot reuses the same
 * flash, so stored variables carry over. The keys are made on first use and shared by all
 * environments, since generating them is slow.
 */
#include "tests/auth/secure_boot_env.h"

#include <gtest/gtest.h>

#include "nvar/secure_boot_guids.h"
#include "tests/smm/store_images.h"

namespace nvar::test {
namespace {

// An empty DeploymentMode leaves that record out altogether, which differs from storing 0. Extra
// records come last and are not checked for duplicates.
std::vector<fixture::RecordPlan> FactoryRecords(const Provision& P) {
  std::vector<fixture::RecordPlan> records;
  if (P.VendorKeysNv) records.push_back(fixture::Var(u"VendorKeysNv", VENDOR_KEYS_NV_GUID, {1}));
  if (P.DeploymentMode) {
    fixture::RecordPlan mode = fixture::Var(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID,
                                            {*P.DeploymentMode});
    mode.Runtime = true;
    records.push_back(mode);
  }
  records.insert(records.end(), P.Extra.begin(), P.Extra.end());
  return records;
}

}  // namespace

SharedKeys& Keys() {
  static SharedKeys* keys = [] {
    auto* k = new SharedKeys;
    k->Kit.MakeRoot("PK", "/CN=Owner PK/");
    k->Kit.MakeRoot("KEK", "/CN=Owner KEK CA/");
    k->Kit.MakeRoot("db", "/CN=Owner db/");
    k->Kit.MakeRoot("other", "/CN=Someone else/");
    // The KEK root must exist by now, as its key signs this leaf.
    k->Kit.MakeLeaf("kekleaf", "/CN=Owner KEK signer/", "KEK");
    k->PkEsl = k->Kit.Esl("PK");
    k->KekEsl = k->Kit.Esl("KEK");
    k->DbEsl = k->Kit.Esl("db");
    k->OtherEsl = k->Kit.Esl("other", "99999999-2222-3333-4444-555555555555");
    // Esl left these files in the kit's directory, where SignList can read them by path.
    k->PkEslPath = k->Kit.File("PK.esl");
    k->KekEslPath = k->Kit.File("KEK.esl");
    k->DbEslPath = k->Kit.File("db.esl");
    k->OtherEslPath = k->Kit.File("other.esl");
    return k;
  }();
  return *keys;
}

// Minutes from midnight, so a larger argument is a later time: 61 gives 01:01:00. Keep it within 0
// to 1439.
std::string Stamp(int Minute) {
  char text[32];
  std::snprintf(text, sizeof text, "2030-01-01 %02d:%02d:00", Minute / 60, Minute % 60);
  return text;
}

SecureBootEnv::SecureBootEnv(const Provision& P, host::HostPlatformOptions Options)
    : area(P.AreaSize), flash(2 * P.AreaSize), options(std::move(Options)) {
  flash.Place(0, StoreArea(area, FactoryRecords(P)));
  // Points at this object's own flash, replacing whatever the caller set, so each boot sees the
  // same contents.
  options.Flash = &flash;
  options.FlashSize = 0;
  Boot();
}

void SecureBootEnv::Boot() {
  // The new environment is built before the assignment destroys an old one; Reboot therefore
  // resets env first.
  env = std::make_unique<SmmEnv>(options);
  env->platform.AddFlashNvramHob(static_cast<UINT32>(area), 0);
  env->BootOk();
}

int SecureBootEnv::Byte(const std::u16string& Name, const EFI_GUID& Guid) {
  EFI_STATUS status = EFI_SUCCESS;
  const ByteVector data = Get(Name, Guid, &status);
  // A readable byte is 0 to 255, so -1 cannot be mistaken for data.
  return EFI_ERROR(status) || data.empty() ? -1 : data[0];
}

void SecureBootEnv::EnrolAll() {
  SharedKeys& k = Keys();
  // PK signs all three lists and goes in last, because enrolling it ends Setup mode. A failed
  // ASSERT returns from this function alone; the calling test runs on.
  ASSERT_EQ(Set(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kKeyAttrs,
                k.Kit.SignList("db", "PK", k.DbEslPath, Stamp(1))),
            EFI_SUCCESS);
  ASSERT_EQ(Set(u"KEK", EFI_GLOBAL_VARIABLE, kKeyAttrs,
                k.Kit.SignList("KEK", "PK", k.KekEslPath, Stamp(1))),
            EFI_SUCCESS);
  ASSERT_EQ(Set(u"PK", EFI_GLOBAL_VARIABLE, kKeyAttrs,
                k.Kit.SignList("PK", "PK", k.PkEslPath, Stamp(1))),
            EFI_SUCCESS);
}

}  // namespace nvar::test
