// The protocol databases, the boot-services protocols the driver locates,
// and the one-platform-at-a-time rule.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "host/platform/host_platform.h"
#include "nvar/firmware_volume.h"

namespace nvar::host {
namespace {

// The two GUIDs differ only in their last byte, 8 against 9, so a lookup or notification that
// compared fewer than all 16 bytes would mix them up and fail the tests below.
constexpr EFI_GUID kProtoA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kProtoB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

// One notification as Record received it. The GUID is copied by value, so the entry does not
// depend on the caller's pointer staying valid; the interface and handle are kept only to compare
// their addresses.
struct Seen {
  EFI_GUID Guid;
  void* Interface;
  EFI_HANDLE Handle;
};
// Global because the notify signature has no context argument through which a test could pass its
// own list. It outlives each HostPlatform, so a test that counts entries has to clear it first.
std::vector<Seen> g_seen;
EFI_STATUS Record(const EFI_GUID* guid, void* interface, EFI_HANDLE handle) {
  g_seen.push_back(Seen{*guid, interface, handle});
  return EFI_SUCCESS;
}

TEST(PlatformProtocols, InstallOnOneHandleRefusesDuplicatesAndHandleProtocolFindsBoth) {
  HostPlatform p;
  EFI_SMM_SYSTEM_TABLE2* smst = p.Smst();
  int a = 1, b = 2;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(smst->SmmInstallProtocolInterface(&handle, &kProtoA, EFI_NATIVE_INTERFACE, &a),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  // A null handle asks for a new one, a non-null handle adds the protocol to it. Passing a copy
  // lets the test show that the second install left the value alone.
  EFI_HANDLE same = handle;
  ASSERT_EQ(smst->SmmInstallProtocolInterface(&same, &kProtoB, EFI_NATIVE_INTERFACE, &b),
            EFI_SUCCESS);
  EXPECT_EQ(same, handle);
  // The handle already carries kProtoA, so this is refused even though the interface pointer is a
  // different one. The later locate still yields &a, which shows that the refusal did not replace
  // the first entry.
  EXPECT_EQ(smst->SmmInstallProtocolInterface(&same, &kProtoA, EFI_NATIVE_INTERFACE, &b),
            EFI_INVALID_PARAMETER);
  void* found = nullptr;
  EXPECT_EQ(smst->SmmHandleProtocol(handle, &kProtoB, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &b);
  EXPECT_EQ(smst->SmmLocateProtocol(&kProtoA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a);
  const EFI_GUID unknown = {0xDEAD, 0, 0, {}};
  EXPECT_EQ(smst->SmmLocateProtocol(&unknown, nullptr, &found), EFI_NOT_FOUND);
  // The pointer still held &a from the lookup before, so null here means the failed locate cleared
  // it.
  EXPECT_EQ(found, nullptr);
}

TEST(PlatformProtocols, NotificationsReportLaterInstallationsOnly) {
  HostPlatform p;
  g_seen.clear();
  EFI_SMM_SYSTEM_TABLE2* smst = p.Smst();
  int early = 0, late = 0;
  // Installed before the registration on purpose: g_seen staying empty afterwards shows that
  // registering does not replay what is already there.
  p.InstallSmmProtocol(kProtoA, &early);
  void* registration = nullptr;
  ASSERT_EQ(smst->SmmRegisterProtocolNotify(&kProtoA, &Record, &registration), EFI_SUCCESS);
  EXPECT_TRUE(g_seen.empty());
  EFI_HANDLE h = p.InstallSmmProtocol(kProtoA, &late);
  p.InstallSmmProtocol(kProtoB, &late);  // another GUID: not reported
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_TRUE(GuidEqual(&g_seen[0].Guid, &kProtoA));
  EXPECT_EQ(g_seen[0].Interface, &late);
  EXPECT_EQ(g_seen[0].Handle, h);

  // Locate with the registration key hands out what arrived since, once.
  void* found = nullptr;
  // The database now holds two kProtoA interfaces, early and late. The key skips early, which a
  // locate without a key could return, and the second call has nothing left to hand out.
  EXPECT_EQ(smst->SmmLocateProtocol(&kProtoA, registration, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &late);
  EXPECT_EQ(smst->SmmLocateProtocol(&kProtoA, registration, &found), EFI_NOT_FOUND);

  // A null function ends the registration.
  ASSERT_EQ(smst->SmmRegisterProtocolNotify(&kProtoA, nullptr, &registration), EFI_SUCCESS);
  // A third kProtoA install; with the registration gone the count stays at 1.
  p.InstallSmmProtocol(kProtoA, &late);
  EXPECT_EQ(g_seen.size(), 1u);
}

TEST(PlatformProtocols, BootServicesOfferSmmBase2Access2AndTheFirmwareVolume) {
  HostPlatformOptions o;
  // Distinct byte values let the test tell a full read (last byte 5) from a truncated one (second
  // byte 2).
  o.FirmwareDefaults = std::vector<UINT8>{1, 2, 3, 4, 5};
  HostPlatform p(o);
  EFI_BOOT_SERVICES* bs = p.BootServices();

  void* base = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, &base), EFI_SUCCESS);
  auto* base2 = static_cast<EFI_SMM_BASE2_PROTOCOL*>(base);
  BOOLEAN inSmm = false;
  EXPECT_EQ(base2->InSmm(base2, &inSmm), EFI_SUCCESS);
  EXPECT_TRUE(inSmm);
  EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
  EXPECT_EQ(base2->GetSmstLocation(base2, &smst), EFI_SUCCESS);
  EXPECT_EQ(smst, p.Smst());

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // The handle array is a boot-services pool block that the caller must free, as is done once
  // handles[0] has been used.
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr,
                                   &count, &handles),
            EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  void* fvInterface = nullptr;
  ASSERT_EQ(bs->HandleProtocol(handles[0], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fvInterface),
            EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);

  auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(fvInterface);
  // A null pointer asks ReadSection to allocate the buffer; a non-null one, as with small below,
  // makes it fill the caller's memory up to the given size.
  void* section = nullptr;
  UINTN size = 0;
  // Starts non-zero so that the later check for 0 proves the call wrote it.
  UINT32 auth = 0xFFFFFFFF;
  ASSERT_EQ(fv->ReadSection(fv, &FirmwareDefaultsFileGuid, EFI_SECTION_RAW, 0, &section, &size,
                            &auth),
            EFI_SUCCESS);
  ASSERT_EQ(size, 5u);
  EXPECT_EQ(static_cast<UINT8*>(section)[4], 5);
  EXPECT_EQ(auth, 0u);
  EXPECT_EQ(bs->FreePool(section), EFI_SUCCESS);  // a boot-services pool block

  // A caller buffer that is too short gets the first bytes and the size.
  UINT8 small[2] = {};
  void* into = small;
  size = sizeof(small);
  // Size goes in as 2 and comes back as 5, the full length, while small receives {1, 2}.
  EXPECT_EQ(fv->ReadSection(fv, &FirmwareDefaultsFileGuid, EFI_SECTION_RAW, 0, &into, &size,
                            &auth),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(small[1], 2);
  // Another instance or file is not there.
  section = nullptr;
  EXPECT_EQ(fv->ReadSection(fv, &FirmwareDefaultsFileGuid, EFI_SECTION_RAW, 1, &section, &size,
                            &auth),
            EFI_NOT_FOUND);
  // The handle array and the section were both freed above, so a block still live here would be
  // one that a service allocated and never handed over.
  EXPECT_EQ(p.BootMemory().LiveBlocks(), 0u);
}

TEST(PlatformProtocols, OptionsLeaveProtocolsOutOrMakeThemFail) {
  HostPlatformOptions o;
  o.InstallSmmAccess2 = false;
  o.InstallBufferCheck = false;
  // Unlike the two switches above, this one leaves its protocol installed: SmmBase2 is still
  // located, but it reports false and refuses to give out the services table.
  o.InSmm = false;
  HostPlatform p(o);
  void* found = nullptr;
  EXPECT_EQ(p.BootServices()->LocateProtocol(&EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr, &found),
            EFI_NOT_FOUND);
  EXPECT_EQ(p.Smst()->SmmLocateProtocol(&BUFFER_CHECK_PROTOCOL_GUID, nullptr, &found),
            EFI_NOT_FOUND);
  ASSERT_EQ(p.BootServices()->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, &found),
            EFI_SUCCESS);
  auto* base2 = static_cast<EFI_SMM_BASE2_PROTOCOL*>(found);
  BOOLEAN inSmm = true;
  EXPECT_EQ(base2->InSmm(base2, &inSmm), EFI_SUCCESS);
  EXPECT_FALSE(inSmm);
  EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
  EXPECT_TRUE(EFI_ERROR(base2->GetSmstLocation(base2, &smst)));
}

TEST(PlatformProtocols, OnlyOnePlatformLivesAndANewOneStartsFresh) {
  {
    // The inner scope destroys this platform before the fresh one is built; without it the later
    // constructor would throw as well.
    HostPlatform first;
    int x = 0;
    first.InstallSmmProtocol(kProtoA, &x);
    // The constructor throws, so no destructor runs for the refused object. Active must therefore
    // still point at the first platform without any cleanup.
    EXPECT_THROW(HostPlatform second, std::logic_error);
    EXPECT_EQ(HostPlatform::Active(), &first);  // the refused one changed nothing
  }
  EXPECT_EQ(HostPlatform::Active(), nullptr);
  HostPlatform fresh;
  void* found = nullptr;
  // The first platform had kProtoA installed, so finding it here would mean the protocol database
  // outlived its owner.
  EXPECT_EQ(fresh.Smst()->SmmLocateProtocol(&kProtoA, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(fresh.Smram().LivePoolBlocks(), 0u);
}

}  // namespace
}  // namespace nvar::host
