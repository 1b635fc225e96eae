// The host platform's signature service: installed at start-up, later
// (through the SMM protocol notification) or never, and its N-th call made
// to fail.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/platform/host_platform.h"
#include "nvar/auth_guids.h"
#include "nvar/smm_protocols.h"

namespace nvar::host {
namespace {

// Any failure status becomes nullptr, so a test can compare the result directly with Protocol() or
// with null. No registration is passed: the lookup goes by GUID alone.
void* Locate(HostPlatform& p) {
  void* found = nullptr;
  return p.Smst()->SmmLocateProtocol(&SIGNATURE_SERVICE_GUID, nullptr, &found) == EFI_SUCCESS
             ? found
             : nullptr;
}

// The notification signature has no context argument, so the callback leaves what it saw in these
// two globals. They outlive a test, hence the reset before registering.
int g_notified = 0;
void* g_notifiedInterface = nullptr;
EFI_STATUS OnSignatureService(const EFI_GUID*, void* interface, EFI_HANDLE) {
  ++g_notified;
  g_notifiedInterface = interface;
  return EFI_SUCCESS;
}

TEST(SignaturePlatform, InstalledAtStartUpByDefault) {
  HostPlatform p;
  EXPECT_TRUE(p.SignatureServiceInstalled());
  EXPECT_EQ(Locate(p), p.Signatures().Protocol());
  EXPECT_THROW(p.InstallSignatureService(), std::logic_error);
}

TEST(SignaturePlatform, InstalledLaterItReachesTheRegisteredNotification) {
  HostPlatform p(HostPlatformOptions{.SignatureService = SignatureServiceInstall::Later});
  EXPECT_EQ(Locate(p), nullptr);
  g_notified = 0;
  void* registration = nullptr;
  ASSERT_EQ(p.Smst()->SmmRegisterProtocolNotify(&SIGNATURE_SERVICE_GUID, &OnSignatureService,
                                                &registration),
            EFI_SUCCESS);
  // Registering must not call back by itself while the service is absent; only the installation
  // below may raise the count.
  EXPECT_EQ(g_notified, 0);
  p.InstallSignatureService();
  EXPECT_EQ(g_notified, 1);
  EXPECT_EQ(g_notifiedInterface, p.Signatures().Protocol());
  void* found = nullptr;
  // Looking up with the registration token must lead to the same interface the callback received.
  EXPECT_EQ(p.Smst()->SmmLocateProtocol(&SIGNATURE_SERVICE_GUID, registration, &found),
            EFI_SUCCESS);
  EXPECT_EQ(found, p.Signatures().Protocol());
}

TEST(SignaturePlatform, LeftOutItIsNeverFound) {
  HostPlatform p(HostPlatformOptions{.SignatureService = SignatureServiceInstall::Never});
  EXPECT_EQ(Locate(p), nullptr);
  // Unlike Later, Never also refuses an explicit installation, and the refused attempt leaves the
  // service uninstalled.
  EXPECT_THROW(p.InstallSignatureService(), std::logic_error);
  EXPECT_FALSE(p.SignatureServiceInstalled());
}

TEST(SignaturePlatform, OnlyTheNthCallFailsWithTheChosenStatus) {
  HostPlatform p(HostPlatformOptions{.SignatureServiceFailCall = 2,
                                     .SignatureServiceFailStatus = EFI_OUT_OF_RESOURCES});
  auto* s = static_cast<SignatureService*>(Locate(p));
  ASSERT_NE(s, nullptr);
  const UINT8 byte = 0x61;
  const UINT8* buffers[] = {&byte};
  const UINT64 sizes[] = {1};
  // Each use hashes the same single byte and counts as one call to the service.
  auto hash = [&](UINT8* digest) {
    return s->ComputeHash(s, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, buffers, sizes, digest);
  };
  UINT8 digest[32] = {};
  EXPECT_EQ(hash(digest), EFI_SUCCESS);
  UINT8 untouched[32] = {};
  EXPECT_EQ(hash(untouched), EFI_OUT_OF_RESOURCES);
  // The SHA-256 of 0x61 begins with 0xca, so a digest written despite the failure would show in
  // the first byte.
  EXPECT_EQ(untouched[0], 0) << "a failed call does nothing";
  EXPECT_EQ(hash(digest), EFI_SUCCESS);
  // The failed call is counted too: success, failure, success makes 3.
  EXPECT_EQ(p.Signatures().Calls(), 3u);

  // Armed again, counted from now, through another slot; any slot counts.
  p.Signatures().FailCall(2);
  EXPECT_EQ(hash(digest), EFI_SUCCESS);
  const UINT8* data = nullptr;
  UINT64 size = 0;
  // Second call since arming. FailCall was given no status, and the answer is EFI_DEVICE_ERROR,
  // not the status from the options.
  EXPECT_EQ(s->SignedDataOperation(s, &byte, 1, nullptr, 0, &data, &size,
                                   SIGNED_DATA_DIGEST_ALGORITHM, SIGNED_DATA_NO_CONTENT),
            EFI_DEVICE_ERROR);
  // The armed failure is used up, so the identical call now reaches the real parsing.
  EXPECT_EQ(s->SignedDataOperation(s, &byte, 1, nullptr, 0, &data, &size,
                                   SIGNED_DATA_DIGEST_ALGORITHM, SIGNED_DATA_NO_CONTENT),
            EFI_SECURITY_VIOLATION);  // one byte is no SignedData
}

}  // namespace
}  // namespace nvar::host
