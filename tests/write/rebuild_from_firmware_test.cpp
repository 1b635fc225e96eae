// Rebuilding the non-volatile store with the firmware's defaults file: the
// default stores are refreshed from the file, values with a default fall
// back to it unless preserved, others stay, and the file buffer is freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "nvar/firmware_volume.h"
#include "nvar/uefi_boot_services.h"
#include "tests/write/write_env.h"
#include "write/scratch_pool.h"
#include "write/store_maintenance.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::kDefaultsGuid;
using fixture::kGlobalGuid;
using fixture::kGuidA;
using fixture::Var;

// One firmware volume serving the defaults file from `gFile`.
std::vector<uint8_t> gFile;
int gLiveBuffers = 0;
EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume{};
int gHandle = 0;

void* Take(size_t Size) {
  ++gLiveBuffers;
  return std::malloc(Size == 0 ? 1 : Size);
}

EFI_STATUS FreePool(void* Buffer) {
  --gLiveBuffers;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, void*, UINTN* Count,
                              EFI_HANDLE** Buffer) {
  *Buffer = static_cast<EFI_HANDLE*>(Take(sizeof(EFI_HANDLE)));
  (*Buffer)[0] = &gHandle;
  *Count = 1;
  return EFI_SUCCESS;
}

EFI_STATUS HandleProtocol(EFI_HANDLE, const EFI_GUID*, void** Interface) {
  *Interface = &gVolume;
  return EFI_SUCCESS;
}

EFI_STATUS ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID* Name, UINT8 Type,
                       UINTN Instance, void** Buffer, UINTN* Size, UINT32* Auth) {
  if (std::memcmp(Name, &FirmwareDefaultsFileGuid, sizeof(EFI_GUID)) != 0 ||
      Type != EFI_SECTION_RAW || Instance != 0 || gFile.empty()) {
    return EFI_NOT_FOUND;
  }
  *Buffer = Take(gFile.size());
  std::memcpy(*Buffer, gFile.data(), gFile.size());
  *Size = gFile.size();
  *Auth = 0;
  return EFI_SUCCESS;
}

// Boot services whose one firmware volume serves `gFile`.
void ServeDefaultsFile(WriteEnv& Env, EFI_BOOT_SERVICES& Bs) {
  Bs = EFI_BOOT_SERVICES{};
  Bs.FreePool = &FreePool;
  Bs.LocateHandleBuffer = &LocateHandleBuffer;
  Bs.HandleProtocol = &HandleProtocol;
  gVolume.ReadSection = &ReadSection;
  Env.driver.BootServices = &Bs;
  gLiveBuffers = 0;
}

TEST(RebuildFromFirmware, FromFirmwareRefreshesTheDefaultStores) {
  ImageBuilder oldStd(512);
  oldStd.Append(Var(u"Other", kGuidA, {1}));
  ImageBuilder newStd(512);
  newStd.Append(Var(u"Timeout", kGlobalGuid, {5, 0}));
  newStd.Append(Var(u"PK", kGlobalGuid, {0xD}));
  ImageBuilder mfg(256);
  mfg.Append(Var(u"Timeout", kGlobalGuid, {6, 0}));
  ImageBuilder file(4096);
  file.Append(Var(u"StdDefaults", kDefaultsGuid, newStd.Bytes()));
  file.Append(Var(u"MfgDefaults", kDefaultsGuid, mfg.Bytes()));
  gFile = file.Bytes();

  ImageBuilder nv(16 * 1024);
  nv.Append(Var(u"StdDefaults", kDefaultsGuid, oldStd.Bytes()));
  nv.Append(Var(u"Timeout", kGlobalGuid, {9, 0}));
  nv.Append(Var(u"BootOrder", kGlobalGuid, {1, 0}));
  nv.Append(Var(u"PK", kGlobalGuid, {0xE}));
  nv.Append(Var(u"Other", kGuidA, {2}));
  WriteEnv env(nv.Bytes());
  EFI_BOOT_SERVICES bs;
  ServeDefaultsFile(env, bs);

  ASSERT_EQ(RebuildWithDefaults(env.driver, &env.Nv(), true, 3), EFI_SUCCESS);
  EXPECT_EQ(gLiveBuffers, 0);
  EXPECT_EQ(env.driver.ScratchInUse, 0);
  EXPECT_EQ(env.Get(u"StdDefaults", kDefaultsGuid), newStd.Bytes());
  EXPECT_EQ(env.Get(u"MfgDefaults", kDefaultsGuid), mfg.Bytes());
  EXPECT_EQ(env.Get(u"Timeout", kGlobalGuid), (std::vector<uint8_t>{5, 0}));  // new default
  EXPECT_EQ(env.Get(u"PK", kGlobalGuid), (std::vector<uint8_t>{0xE}));        // preserved
  EXPECT_EQ(env.Get(u"BootOrder", kGlobalGuid), (std::vector<uint8_t>{1, 0}));
  // "Other" had a default only in the old defaults: it stays (no new default).
  EXPECT_EQ(env.Get(u"Other", kGuidA), (std::vector<uint8_t>{2}));

  // Without option 0x1 a variable without default is dropped; 0x2 still
  // keeps PK.
  ASSERT_EQ(RebuildWithDefaults(env.driver, &env.Nv(), true, 2), EFI_SUCCESS);
  EXPECT_FALSE(env.Exists(u"Other", kGuidA));
  EXPECT_EQ(env.Get(u"PK", kGlobalGuid), (std::vector<uint8_t>{0xE}));
  EXPECT_EQ(env.Get(u"BootOrder", kGlobalGuid), (std::vector<uint8_t>{1, 0}));  // boot options
  EXPECT_EQ(gLiveBuffers, 0);
  gFile.clear();
}

// The file is read before the new image is laid out: when no slice is
// left for that image, the store stays as it was and the file's buffer
// still goes back.
TEST(RebuildFromFirmware, NoRoomForTheNewImageLeavesTheStoreAndFreesTheFile) {
  ImageBuilder std(512);
  std.Append(Var(u"Timeout", kGlobalGuid, {5, 0}));
  ImageBuilder file(4096);
  file.Append(Var(u"StdDefaults", kDefaultsGuid, std.Bytes()));
  gFile = file.Bytes();
  ImageBuilder nv(16 * 1024);
  nv.Append(Var(u"Timeout", kGlobalGuid, {9, 0}));
  WriteEnv env(nv.Bytes());
  EFI_BOOT_SERVICES bs;
  ServeDefaultsFile(env, bs);
  UINT8* taken[kScratchSlices];
  for (UINT8*& slice : taken) slice = ScratchAcquire(env.driver, 1);
  const std::vector<uint8_t> before = env.NvImage();

  EXPECT_EQ(RebuildWithDefaults(env.driver, &env.Nv(), true, 3), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gLiveBuffers, 0);
  EXPECT_EQ(env.NvImage(), before);
  for (UINT8* slice : taken) ScratchRelease(env.driver, slice);
  EXPECT_EQ(env.driver.ScratchInUse, 0);
  gFile.clear();
}

}  // namespace
}  // namespace nvar::test
