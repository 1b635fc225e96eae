// Start-up: the store set with and without an NVRAM HOB, defaults resets,
// the take-over of the non-SMM half's images, what a successful start-up
// leaves behind, and each failure outcome.
#include <gtest/gtest.h>

#include <cstring>

#include "auth/certificate_arena.h"
#include "nvar/smm_module_state.h"
#include "nvar/store_update_protocol_table.h"
#include "nvar/variable_guids.h"
#include "smm/variable_services.h"
#include "store/read_variable.h"
#include "support/driver_instance.h"
#include "tests/fixture/image_builder.h"
#include "tests/smm/smm_env.h"
#include "tests/smm/store_images.h"

namespace nvar::test {
namespace {

using fixture::kDefaultsGuid;
using fixture::kGuidA;
using fixture::kGuidB;
using fixture::Var;

// The flash tests build a NorFlash of 2 * kArea, which leaves room for a main area at offset 0 and
// an equally large area behind it.
constexpr UINTN kArea = 0x10000;

// Calls the store-level GetVariable on the driver and asks twice. The first call passes size 0 and
// no buffer, so a variable with data answers EFI_BUFFER_TOO_SMALL and leaves the needed length in
// size: for a two-byte value, size goes from 0 to 2. The second call then fills a buffer of that
// length.
std::vector<uint8_t> ReadDirect(DriverState& Driver, const char16_t* Name, const EFI_GUID& Guid,
                                EFI_STATUS* Status) {
  UINTN size = 0;
  *Status = GetVariable(Driver, Name, &Guid, nullptr, &size, nullptr);
  std::vector<uint8_t> data(size);
  // Other statuses of the first call, such as EFI_NOT_FOUND, reach the caller unchanged through
  // Status, and there is no second call.
  if (*Status == EFI_BUFFER_TOO_SMALL) {
    *Status = GetVariable(Driver, Name, &Guid, nullptr, &size, data.data());
  }
  return data;
}

// True only when all four entries point at the SMM services. A false answer therefore covers a
// partly patched table as well as an untouched one.
bool RuntimeTablePatched(host::HostPlatform& Platform) {
  const EFI_RUNTIME_SERVICES* rt = Platform.SmmRuntimeServices();
  return rt->GetVariable == SmmGetVariable && rt->GetNextVariableName == SmmGetNextVariableName &&
         rt->SetVariable == SmmSetVariable && rt->QueryVariableInfo == SmmQueryVariableInfo;
}

TEST(Startup, WithoutNvramHobTheStoreIsMemoryOnly) {
  SmmEnv env;
  env.BootOk();
  StoreList& list = env.Stores();
  EXPECT_EQ(list.Layout, LAYOUT_MEMORY_ONLY);
  ASSERT_NE(list.Nv, nullptr);
  EXPECT_EQ(list.Nv->Size, 0x30000u);
  EXPECT_EQ(list.Nv->Backend, &env.Driver().MemoryBackend);
  // The scratch pool is three times the store size, here 3 * 0x30000 = 0x90000 bytes.
  EXPECT_EQ(list.ScratchSize, 3u * 0x30000u);
  EXPECT_EQ(list.Volatile->Size, 0x10000u);
  // Length tells three states apart: 1 as here, 0 after the region was looked up and rejected, and
  // a larger value once a real region is recorded. The two flash tests below check the other
  // states.
  EXPECT_EQ(env.Module().FlashRegion.Length, 1u);  // never fetched
  EXPECT_NE(env.Driver().Cache, nullptr);
  EXPECT_EQ(env.Driver().ParkedCache, nullptr);  // enabled once the stores were final
}

// Checks the state after the last start-up step: the peer was told once, the runtime table is
// patched, the SMI handler and protocols are registered, and both halves hold the same store
// bytes.
TEST(Startup, SuccessLeavesServicesInstalledAndTheHandOverDone) {
  SmmEnv env;
  env.BootOk();
  host::HostPlatform& p = env.platform;
  EXPECT_EQ(p.Peer().ReadyCalls(), 1u);
  EXPECT_TRUE(RuntimeTablePatched(p));
  EXPECT_EQ(p.Smi().HandlerCount(SMM_VARIABLE_GUID), 1u);

  // The five protocols, all on the handle the first installation made.
  const EFI_GUID policy = {
      0x5640E7E6, 0xC937, 0x4952, {0xBA, 0x87, 0x95, 0x6B, 0x51, 0x42, 0x31, 0xED}};
  const EFI_GUID property = {
      0xB0D8F3C1, 0xB7DE, 0x4C11, {0xBC, 0x89, 0x2F, 0xB5, 0x62, 0xC8, 0xC4, 0x11}};
  // The trusted protocol's handle list serves as the reference. Since it has exactly one entry,
  // comparing each other protocol's list with it proves both that the protocol is installed once
  // and that it shares this handle.
  const std::vector<EFI_HANDLE> handles = p.SmmProtocols().Handles(&TRUSTED_SMM_VARIABLE_GUID);
  ASSERT_EQ(handles.size(), 1u);
  for (const EFI_GUID* g : {&SMM_VARIABLE_GUID, &STORE_UPDATE_PROTOCOL_GUID, &property, &policy}) {
    EXPECT_EQ(p.SmmProtocols().Handles(g), handles);
  }
  void* trusted = nullptr;
  ASSERT_EQ(p.SmmProtocols().HandleProtocol(handles[0], &TRUSTED_SMM_VARIABLE_GUID, &trusted),
            EFI_SUCCESS);
  // The trusted protocol must carry its own SetVariable entry. The runtime table checked above
  // holds SmmSetVariable instead, so mixing up the two would show here.
  EXPECT_EQ(static_cast<VariableServices*>(trusted)->SetVariable, SmmSetVariableTrusted);

  // "NvramMailBox" is gone from both halves; "HwErrRecSupport" is 1.
  EFI_STATUS status;
  ReadDirect(env.Driver(), u"NvramMailBox", SMM_VARIABLE_GUID, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  // The value is two bytes, low byte first, so {1, 0} is the number 1.
  EXPECT_EQ(ReadDirect(env.Driver(), u"HwErrRecSupport", EFI_GLOBAL_VARIABLE, &status),
            Bytes({1, 0}));
  // Compares whole images, free space included, so the peer's copy has to be taken over after the
  // last change that start-up makes to the store.
  EXPECT_EQ(0,
            std::memcmp(p.Peer().NvImage().data(), env.Stores().Nv->Begin, env.Stores().Nv->Size));
  EXPECT_EQ(0, std::memcmp(p.Peer().VolatileImage().data(), env.Stores().Volatile->Begin,
                           env.Stores().Volatile->Size));
  // Tests for equality, not for set bits, so a missing mirror notice and an unexpected extra one
  // both fail.
  EXPECT_EQ(p.Peer().MirrorBits(), host::kPeerMirrorNv | host::kPeerMirrorVolatile);
}

// The pool is three times the store size, but the size is counted as at least 0x10000. For this
// 0x8000-byte store that gives 0x30000 bytes and not 0x18000.
TEST(Startup, SmallHobStoreGetsTheMinimumScratchPool) {
  SmmEnv env(FlashOptions(0x8000));
  env.platform.AddFlashNvramHob(0x8000, 0);
  env.BootOk();
  EXPECT_EQ(env.Stores().Nv->Size, 0x8000u);
  EXPECT_EQ(env.Stores().ScratchSize, 3u * 0x10000u);
  EXPECT_EQ(env.Stores().Nv->Backend, &env.Driver().Flash.Ops);
  EXPECT_EQ(env.Stores().Nv->RecordsOffset, kAreaRecordsOffset);  // formatted erased flash
  EXPECT_GT(env.Module().FlashRegion.Length, 1u);
}

// An unusable flash region is no start-up failure. Both variants boot successfully, and the module
// records base 0 and length 0, which differs from the length 1 of a region that was never looked
// up.
TEST(Startup, FlashRegionIsClearedWhenItCannotBeTrusted) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    SmmEnv env(FlashOptions(kArea));
    env.platform.AddFlashNvramHob(kArea, 0);
    if (variant == 0) {
      env.platform.MemoryMap().FailLookups(EFI_DEVICE_ERROR);
    } else {
      // The region ends before the backup area does.
      env.platform.MemoryMap().Clear();
      // The lookup itself succeeds in this variant. The region found is only 0x10000 bytes long
      // from the flash base, enough for the main area and nothing behind it.
      env.platform.MemoryMap().Add(host::kDefaultFlashBase, kArea,
                                   host::EfiGcdMemoryTypeMemoryMappedIo);
    }
    env.BootOk();
    EXPECT_EQ(env.Module().FlashRegion.BaseAddress, 0u);
    EXPECT_EQ(env.Module().FlashRegion.Length, 0u);
  }
}

// A flash area with "StdDefaults" giving Knob the value 0x11, and Knob
// itself set to 0x22.
std::vector<uint8_t> AreaWithDefaults() {
  // The defaults are nested: a 0x800-byte store image, with its own records from offset 0, becomes
  // the data of the variable StdDefaults in the outer area. Because Knob differs between the two
  // levels, one read shows whether the defaults were applied (0x11) or the flash value survived
  // (0x22).
  const std::vector<uint8_t> defaults = EmbeddedStore(0x800, {Var(u"Knob", kGuidA, {0x11})});
  return StoreArea(kArea,
                   {Var(u"StdDefaults", kDefaultsGuid, defaults), Var(u"Knob", kGuidA, {0x22})});
}

TEST(Startup, ResetDefaultsRequestRunsOnceAndIsConsumed) {
  host::NorFlash flash(2 * kArea);
  flash.Place(0, AreaWithDefaults());
  SmmEnv env(FlashOptions(kArea, &flash));
  // The request travels as a bit in the HOB's layout value. Apart from that bit, the set-up equals
  // that of the next test, so the different Knob value comes from the request alone.
  env.platform.AddFlashNvramHob(kArea, LAYOUT_RESET_DEFAULTS);
  env.BootOk();
  EXPECT_EQ(env.Get(u"Knob", kGuidA), Bytes({0x11}));
  // The bit must go from the HOB as well as from the store list. Left in either place, it would
  // still read as a pending request.
  EXPECT_EQ(env.platform.Hobs().NvramHobLayout() & LAYOUT_RESET_DEFAULTS, 0u);
  EXPECT_EQ(env.Stores().Layout & LAYOUT_RESET_DEFAULTS, 0u);
  // The rebuild reached the platform's status-code service.
  EXPECT_EQ(env.platform.StatusCodes().Count(STATUS_CODE_STORE_REWRITE_TYPE,
                                             STATUS_CODE_STORE_REWRITE),
            1u);
}

TEST(Startup, WithoutResetRequestFlashKeepsItsValues) {
  host::NorFlash flash(2 * kArea);
  flash.Place(0, AreaWithDefaults());
  SmmEnv env(FlashOptions(kArea, &flash));
  env.platform.AddFlashNvramHob(kArea, 0);
  env.BootOk();
  // The mere presence of StdDefaults in the area must not trigger a rebuild.
  EXPECT_EQ(env.Get(u"Knob", kGuidA), Bytes({0x22}));
}

// No reset is requested here; the absence of StdDefaults from the flash store is enough to start
// the rebuild.
TEST(Startup, MissingStdDefaultsRebuildsFromTheFirmwareFile) {
  host::NorFlash flash(2 * kArea);
  flash.Place(0, StoreArea(kArea, {Var(u"Knob", kGuidA, {0x22})}));
  host::HostPlatformOptions options = FlashOptions(kArea, &flash);
  const std::vector<uint8_t> defaults = EmbeddedStore(0x800, {Var(u"Knob", kGuidA, {0x11})});
  // Two levels of nesting again: the firmware file holds a 0x1000-byte store image whose
  // StdDefaults variable carries the 0x800-byte defaults image.
  options.FirmwareDefaults = PlainStore(0x1000, {Var(u"StdDefaults", kDefaultsGuid, defaults)});
  SmmEnv env(options);
  env.platform.AddFlashNvramHob(kArea, 0);
  env.BootOk();
  EFI_STATUS status;
  // The rebuilt store must contain StdDefaults itself, byte for byte, as well as the values taken
  // from it. Otherwise the next start-up would find it missing again.
  EXPECT_EQ(env.Get(u"StdDefaults", kDefaultsGuid, &status), defaults);
  EXPECT_EQ(env.Get(u"Knob", kGuidA), Bytes({0x11}));
}

TEST(Startup, FlashStoreIgnoresThePeerImageWithoutCommitPeerNv) {
  host::NorFlash flash(2 * kArea);
  flash.Place(0, StoreArea(kArea, {Var(u"OnFlash", kGuidA, {1})}));
  host::HostPlatformOptions options = FlashOptions(kArea, &flash);
  options.Peer.NvImage = StoreArea(kArea, {Var(u"InPeer", kGuidA, {2})});
  // The peer image is built as a full area with both headers, so its records begin at 96. The
  // offset has to be handed over together with the image.
  options.Peer.NvRecordsOffset = kAreaRecordsOffset;
  SmmEnv env(options);
  env.platform.AddFlashNvramHob(kArea, 0);
  env.BootOk();
  EFI_STATUS status;
  // Both images are valid and hold differently named variables, so the two reads show which image
  // won and that they were not merged.
  EXPECT_EQ(env.Get(u"OnFlash", kGuidA), Bytes({1}));
  env.Get(u"InPeer", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

TEST(Startup, CommitPeerNvReplacesTheFlashStore) {
  host::NorFlash flash(2 * kArea);
  flash.Place(0, StoreArea(kArea, {Var(u"OnFlash", kGuidA, {1})}));
  host::HostPlatformOptions options = FlashOptions(kArea, &flash);
  options.Peer.NvImage = StoreArea(kArea, {Var(u"InPeer", kGuidA, {2})});
  options.Peer.NvRecordsOffset = kAreaRecordsOffset;
  // This flag is the only difference in set-up from the previous test, and it swaps the outcome:
  // InPeer is found and OnFlash is gone.
  options.Peer.CommitPeerNv = 1;
  SmmEnv env(options);
  env.platform.AddFlashNvramHob(kArea, 0);
  env.BootOk();
  EFI_STATUS status;
  EXPECT_EQ(env.Get(u"InPeer", kGuidA), Bytes({2}));
  env.Get(u"OnFlash", kGuidA, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

TEST(Startup, MemoryOnlyStoreTakesOverThePeerImage) {
  host::HostPlatformOptions options;
  // The image sizes match the 0x30000 and 0x10000 bytes of the memory-only stores. An image of
  // another size ends start-up with EFI_INVALID_PARAMETER, as two of the failure cases below
  // check.
  options.Peer.NvImage = PlainStore(0x30000, {Var(u"Early", kGuidA, {7, 7})});
  options.Peer.VolatileImage = PlainStore(0x10000, {Var(u"Fleeting", kGuidB, {5})});
  SmmEnv env(options);
  env.BootOk();
  EXPECT_EQ(env.Get(u"Early", kGuidA), Bytes({7, 7}));
  EXPECT_EQ(env.Get(u"Fleeting", kGuidB), Bytes({5}));
}

TEST(Startup, MemoryOnlyLayoutWithAHobReadsFlashButNeverWritesIt) {
  host::NorFlash flash(2 * kArea);
  flash.Place(0, StoreArea(kArea, {Var(u"OnFlash", kGuidA, {1})}));
  // A copy and not a view, since the flash content is compared with it after start-up and after a
  // write.
  const std::vector<uint8_t> before(flash.Content().begin(), flash.Content().end());
  SmmEnv env(FlashOptions(kArea, &flash));
  env.platform.AddFlashNvramHob(kArea, LAYOUT_MEMORY_ONLY);
  env.BootOk();
  EXPECT_EQ(env.Stores().Nv->Backend, &env.Driver().MemoryBackend);
  EXPECT_EQ(env.Get(u"OnFlash", kGuidA), Bytes({1}));
  // The write is needed for the flash comparison to mean something: it must land in the memory
  // image while the part keeps every byte it had before start-up.
  ASSERT_EQ(env.Set(u"InMemory", kGuidA, kNvBs, Bytes({2})), EFI_SUCCESS);
  EXPECT_EQ(env.Get(u"InMemory", kGuidA), Bytes({2}));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), flash.Content().begin()));
}

// Module set-up lays the certificate parser's 64 KiB pool out in SMRAM;
// when that allocation fails start-up goes on and the pool stays absent
// (every certificate is then refused).
TEST(Startup, CertificateArenaLivesInSmram) {
  {
    SmmEnv env;
    env.BootOk();
    CertificateArena* arena = env.Driver().Certificates;
    ASSERT_NE(arena, nullptr);
    EXPECT_TRUE(env.platform.Smram().Contains(arena));
    // The first and the last byte are both checked, so the whole pool lies in SMRAM and not just
    // its header.
    EXPECT_TRUE(
        env.platform.Smram().Contains(reinterpret_cast<UINT8*>(arena) + kCertificateArenaSize - 1));
    // The arena's header sits at the start of the pool, so its own size is taken off what can be
    // handed out.
    EXPECT_EQ(arena->UsableSize, kCertificateArenaSize - sizeof(CertificateArena));
    // Takes and releases a block first, so that the pattern check below also covers the memory the
    // arena itself writes.
    EXPECT_NE(CertificateArenaAllocate(arena, 1000), nullptr);
    CertificateArenaReset(arena);
    EXPECT_TRUE(env.platform.Smram().VerifyPattern().Clean());
  }
  bool withoutArena = false;
  // Which pool allocation belongs to the arena is not fixed here. The loop fails the first, second
  // and so on up to the ninth, each in a fresh environment, until a start-up succeeds without an
  // arena. If start-up gains more allocations ahead of this one, the limit may need raising.
  for (size_t n = 1; n < 10 && !withoutArena; ++n) {
    SmmEnv failing;
    failing.platform.Smram().FailPoolAllocation(n);
    // The status is tested first, so the driver is only looked at after a successful start-up.
    if (failing.Boot() == EFI_SUCCESS && failing.Driver().Certificates == nullptr) {
      withoutArena = true;
      // Allocating from an absent arena gives a null pointer and does not touch memory, which
      // callers rely on when start-up went on without the pool.
      EXPECT_EQ(CertificateArenaAllocate(failing.Driver().Certificates, 1), nullptr);
    }
  }
  EXPECT_TRUE(withoutArena);
}

// Differs from a list without an NVRAM HOB: here no HOB list can be found at all, and start-up
// must still end with a writable memory-only store.
TEST(Startup, WithoutAHobListTheStoreIsMemoryOnly) {
  host::HostPlatformOptions options;
  options.PublishHobList = false;
  SmmEnv env(options);
  env.BootOk();
  EXPECT_EQ(env.Stores().Layout, LAYOUT_MEMORY_ONLY);
  EXPECT_EQ(env.Set(u"Works", kGuidA, kNvBs, Bytes({1})), EFI_SUCCESS);
}

// ---- Failure outcomes ----

struct FailureCase {
  const char* Situation;
  // Runs on the options before the environment is constructed from them. Null when a case needs no
  // special options.
  std::function<void(host::HostPlatformOptions&)> Configure;
  // Runs on the finished platform but before its tables are sealed and before start-up. Null when
  // a case needs no hook or injected fault.
  std::function<void(host::HostPlatform&)> Prepare;
  EFI_STATUS Expected;
  bool PeerAsked = false;  // PeerReady was called (the last step)
};

EFI_STATUS FailingRead(UINTN, UINTN, void*) { return EFI_DEVICE_ERROR; }

// The hook below is a plain function pointer and cannot capture anything, so the real service is
// kept here. It must be saved before the table entry is replaced, or the hook would forward to
// itself or to null.
EFI_SMM_INTERRUPT_REGISTER gRealRegister = nullptr;
EFI_STATUS RefuseVariableHandler(EFI_SMM_HANDLER_ENTRY_POINT2 Handler, const EFI_GUID* Type,
                                 EFI_HANDLE* Handle) {
  // Refuses only the variable handler; other registrations go through, so the failure is tied to
  // this one step.
  if (GuidEqual(Type, &SMM_VARIABLE_GUID)) return EFI_ACCESS_DENIED;
  return gRealRegister(Handler, Type, Handle);
}

// These two globals are shared by the failure table and a separate test further down. Each user
// has to set both before it installs the hook.
EFI_SMM_INSTALL_PROTOCOL_INTERFACE gRealInstall = nullptr;
EFI_GUID gRefusedProtocol{};
EFI_STATUS RefuseOneProtocol(EFI_HANDLE* Handle, const EFI_GUID* Protocol, EFI_INTERFACE_TYPE Type,
                             void* Interface) {
  if (GuidEqual(Protocol, &gRefusedProtocol)) return EFI_WRITE_PROTECTED;
  return gRealInstall(Handle, Protocol, Type, Interface);
}

const EFI_GUID kPolicyProtocol = {
    0x5640E7E6, 0xC937, 0x4952, {0xBA, 0x87, 0x95, 0x6B, 0x51, 0x42, 0x31, 0xED}};

// Each case breaks one thing and leaves the rest in working order, so that the expected status can
// only come from the step named in Situation. Cases that need a flash-backed store add the two
// helpers flash and hob; the others run memory-only.
std::vector<FailureCase> FailureCases() {
  auto flash = [](host::HostPlatformOptions& o) { o.FlashSize = 2 * kArea; };
  auto hob = [](host::HostPlatform& p) { p.AddFlashNvramHob(kArea, 0); };
  return {
      {"NvramMailBox missing", [](auto& o) { o.Peer.PublishMailBox = false; }, nullptr,
       EFI_NOT_FOUND},
      {"NvramMailBox longer than 32 bytes",
       [](auto& o) { o.Peer.MailBoxOverride = std::vector<uint8_t>(40, 1); }, nullptr,
       EFI_BUFFER_TOO_SMALL},
      {"NvramMailBox too short for its addresses",
       [](auto& o) { o.Peer.MailBoxOverride = std::vector<uint8_t>(16, 1); }, nullptr,
       EFI_INVALID_PARAMETER},
      {"NvramHob with NvAddress 0", nullptr,
       [](auto& p) {
         // Address 0 with a usable size of 0x10000, so the address alone causes the refusal. The
         // next case turns this round, with a valid address and size 0.
         p.Hobs().AddNvramHob({0, 0, 0x10000, 0});
       },
       EFI_INVALID_PARAMETER},
      {"NvramHob with Size 0", nullptr,
       [](auto& p) {
         p.Hobs().AddNvramHob({host::kDefaultFlashBase, 0, 0, 0});
       },
       EFI_INVALID_PARAMETER},
      {"no pages for the non-volatile image", nullptr,
       [](auto& p) { p.Smram().FailPageAllocation(1); }, EFI_OUT_OF_RESOURCES},
      {"no pages for the volatile image", nullptr, [](auto& p) { p.Smram().FailPageAllocation(2); },
       EFI_OUT_OF_RESOURCES},
      {"flash-access protocol missing",
       [=](auto& o) {
         flash(o);
         o.InstallFlashProvider = false;
       },
       hob, EFI_NOT_FOUND},
      {"flash-access operation fails", flash,
       [=](auto& p) {
         hob(p);
         // The provider's own EFI_DEVICE_ERROR is not passed on: start-up reports EFI_NOT_FOUND,
         // the same as for a missing protocol.
         p.SetFlashProviderFailure(EFI_DEVICE_ERROR);
       },
       EFI_NOT_FOUND},
      {"flash-access hands out no table", flash,
       [=](auto& p) {
         hob(p);
         // The operation claims success but supplies no table. Start-up must therefore check the
         // pointer as well as the status.
         p.SetFlashProviderFailure(EFI_SUCCESS, true);
       },
       EFI_NOT_FOUND},
      {"Reload of the flash store fails", flash,
       [=](auto& p) {
         hob(p);
         // Here the table is found and its Read fails. Unlike the provider's error above, this
         // status is what start-up returns.
         p.FlashAccessTable()->Table()->Read = FailingRead;
       },
       EFI_DEVICE_ERROR},
      {"peer volatile image of another size", [](auto& o) { o.Peer.VolatileSize = 0x8000; },
       nullptr, EFI_INVALID_PARAMETER},
      {"memory-only peer image of another size", [](auto& o) { o.Peer.NvSize = 0x20000; }, nullptr,
       EFI_INVALID_PARAMETER},
      {"SmiHandlerRegister refuses the variable handler", nullptr,
       [](auto& p) {
         gRealRegister = p.Smst()->SmiHandlerRegister;
         p.Smst()->SmiHandlerRegister = RefuseVariableHandler;
       },
       EFI_ACCESS_DENIED},
      {"VariablePolicyProtocol installation fails", nullptr,
       [](auto& p) {
         gRealInstall = p.Smst()->SmmInstallProtocolInterface;
         // Refusing this protocol ends start-up with the refusal's status, whereas refusing the
         // trusted protocol is tolerated, as a later test shows.
         gRefusedProtocol = kPolicyProtocol;
         p.Smst()->SmmInstallProtocolInterface = RefuseOneProtocol;
       },
       EFI_WRITE_PROTECTED},
      {"PeerReady fails", [](auto& o) { o.Peer.ReadyStatus = EFI_DEVICE_ERROR; }, nullptr,
       EFI_DEVICE_ERROR, true},
  };
}

TEST(StartupFailure, EachSituationEndsWithItsStatus) {
  // Order matters in each round: options first, then the environment built from them, then hooks
  // and faults, then sealing, and only then start-up.
  for (const FailureCase& c : FailureCases()) {
    SCOPED_TRACE(c.Situation);
    host::HostPlatformOptions options;
    if (c.Configure) c.Configure(options);
    SmmEnv env(options);
    if (c.Prepare) c.Prepare(env.platform);
    env.platform.SystemTable();  // seals: the hooks below see the final tables
    EXPECT_EQ(env.Boot(), c.Expected);
    // Holds even when PeerReady, the last step, fails, so the runtime table must not be patched
    // before the peer has accepted.
    EXPECT_FALSE(RuntimeTablePatched(env.platform));
    // Expecting 0 calls for the other cases shows that start-up stops at the failing step and does
    // not announce itself to the peer.
    EXPECT_EQ(env.platform.Peer().ReadyCalls(), c.PeerAsked ? 1u : 0u);
    // A failed start-up still leaves an active driver, while the SMRAM range list has been
    // dropped.
    ASSERT_NE(ActiveDriver(), nullptr);
    EXPECT_EQ(env.Module().SmramRanges, nullptr);
  }
}

// The hand-over addresses come from the non-SMM half: a descriptor or an
// image inside SMRAM is refused before anything is copied from or to it.
TEST(StartupFailure, PeerAddressesInsideSmramAreRefused) {
  // The first aim moves only the volatile store's data pointer into SMRAM; the second moves a
  // whole store descriptor there.
  const std::function<void(host::HostPlatform&, UINT8*)> aims[] = {
      [](host::HostPlatform& p, UINT8* smram) { p.Peer().Volatile()->Begin = smram; },
      [](host::HostPlatform& p, UINT8* smram) {
        // Copies the genuine descriptor, so its contents are valid and the refusal can only come
        // from where it lies.
        std::memcpy(smram, p.Peer().Nv(), sizeof(NvarStore));
        p.Peer().List()->Nv = reinterpret_cast<NvarStore*>(smram);
      },
  };
  for (size_t i = 0; i < std::size(aims); ++i) {
    SCOPED_TRACE(i);
    SmmEnv env;
    env.platform.SystemTable();
    UINT8* smram = env.platform.Smram().Reserve(0x10000);
    aims[i](env.platform, smram);
    // Taken after the aim has run, because the second aim writes to this block itself. Only
    // changes made by start-up count.
    const std::vector<UINT8> before(smram, smram + 0x10000);
    EXPECT_EQ(env.Boot(), EFI_ACCESS_DENIED);
    EXPECT_EQ(std::vector<UINT8>(smram, smram + 0x10000), before);
    EXPECT_EQ(env.platform.Peer().ReadyCalls(), 0u);
  }
}

// A refused trusted protocol does not stop start-up: it ends with success and the runtime table is
// patched. Compare the policy protocol, whose refusal is returned as an error.
TEST(StartupFailure, EarlierProtocolInstallationFailuresAreNotReported) {
  SmmEnv env;
  env.platform.SystemTable();
  gRealInstall = env.platform.Smst()->SmmInstallProtocolInterface;
  gRefusedProtocol = TRUSTED_SMM_VARIABLE_GUID;
  env.platform.Smst()->SmmInstallProtocolInterface = RefuseOneProtocol;
  EXPECT_EQ(env.Boot(), EFI_SUCCESS);
  EXPECT_TRUE(RuntimeTablePatched(env.platform));
}

TEST(StartupFailure, MissingSmmRuntimeTableIsNotPatchedElsewhere) {
  host::HostPlatformOptions options;
  options.PublishSmmRuntimeTable = false;
  SmmEnv env(options);
  // Remembered before start-up to show that, without an SMM runtime table, the non-SMM table is
  // not patched in its place.
  const EFI_GET_VARIABLE nonSmm = env.platform.SystemTable()->RuntimeServices->GetVariable;
  EXPECT_EQ(env.Boot(), EFI_SUCCESS);
  EXPECT_EQ(env.platform.SystemTable()->RuntimeServices->GetVariable, nonSmm);
}

// Fails the n-th SMM pool (or page) allocation of start-up, n stepped until
// start-up no longer meets the fault: every run ends with a status, frees
// only what it took, and writes nothing outside its blocks. A run whose
// only casualty is the name cache's block still succeeds.
TEST(StartupFailure, EverySingleAllocationFailureEndsCleanly) {
  for (bool pages : {false, true}) {
    bool cacheOnlyCasualty = false;
    for (size_t n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << (pages ? "page " : "pool ") << n);
      // A fresh environment for each n, so that the allocation count starts again from the
      // beginning.
      SmmEnv env;
      if (pages) {
        env.platform.Smram().FailPageAllocation(n);
      } else {
        env.platform.Smram().FailPoolAllocation(n);
      }
      const EFI_STATUS status = env.Boot();
      const size_t made =
          pages ? env.platform.Smram().PageAllocations() : env.platform.Smram().PoolAllocations();
      // Checked before the loop can end, so these rules hold for the fault-free last run as well
      // as for the failing ones.
      EXPECT_EQ(env.platform.Smram().BadFrees(), 0u);
      EXPECT_EQ(env.platform.WrongServiceFrees(), 0u);
      EXPECT_TRUE(env.platform.Smram().VerifyPattern().Clean());
      // Fewer than n allocations were made, so the fault was never reached. If start-up makes 12,
      // the run with n = 13 is the first of this kind; it must succeed, and it ends the loop.
      if (made < n) {
        EXPECT_EQ(status, EFI_SUCCESS);
        break;
      }
      // Success with a null cache marks the run that hit the name cache's block. ActiveDriver is
      // tested before the driver is used.
      if (status == EFI_SUCCESS && ActiveDriver() != nullptr && env.Driver().Cache == nullptr) {
        cacheOnlyCasualty = true;
        // Writing and reading back shows that the store works without its cache.
        EXPECT_EQ(env.Set(u"After", kGuidA, kNvBs, Bytes({1})), EFI_SUCCESS);
        EXPECT_EQ(env.Get(u"After", kGuidA), Bytes({1}));
      }
      // A bound against looping forever, should the number of allocations grow with n.
      ASSERT_LT(n, 200u);
    }
    // Expected of the pool pass only, since the cache's block comes from the pool and failing a
    // page allocation cannot hit it.
    if (!pages) {
      EXPECT_TRUE(cacheOnlyCasualty);
    }
  }
}

}  // namespace
}  // namespace nvar::test
