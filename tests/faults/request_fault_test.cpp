// Every request kind with each of its SMM pool and page allocations failed
// in turn, and a reclaiming update with each of its flash reads, writes and
// erases failed in turn, all through the communication buffer of a booted
// driver on a flash part.
//
// After each fault: the request answered a status, the variables are their
// state before or after the request, no pool or page block is left behind
// (the live blocks are those before, or those a fault-free run leaves), the
// SMRAM pattern outside every block is intact, nothing was freed wrongly,
// and the next requests succeed. For flash faults the next boot also shows
// what the driver served.
//
// To cover a new request: add a RequestKind to RequestKinds() with what it
// needs set up on every boot, how it is sent and what a fault-free run
// answers; the harness fails its allocations one by one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/campaign/campaign_sequence.h"
#include "host/platform/policy_client.h"
#include "nvar/platform_guids.h"
#include "nvar/smm_module_state.h"
#include "nvar/variable_attributes.h"
#include "tests/auth/key_kit.h"
#include "tests/fixture/image_builder.h"
#include "tests/policy/policy_env.h"
#include "tests/smm/smm_env.h"

namespace nvar::campaign {
void PrintTo(const ModelState& S, std::ostream* Out) { *Out << "\n" << DescribeState(S); }
}  // namespace nvar::campaign

namespace nvar::test {
namespace {

using campaign::ModelState;
using fixture::kGuidA;

constexpr UINTN kArea = 0x4000;

struct Answer {
  EFI_STATUS Status = EFI_SUCCESS;
  bool Answered = false;  // the handler wrote a status into the buffer
};

struct RequestKind {
  const char* Name;
  // Runs on every boot before the request: the state it needs.
  std::function<void(SmmEnv&)> Prepare;
  std::function<Answer(SmmEnv&)> Send;
  // What a fault-free run answers.
  EFI_STATUS Expected = EFI_SUCCESS;
};

// A time-based authenticated write of a private variable, signed once.
const std::vector<uint8_t>& SignedWrite() {
  static const std::vector<uint8_t> bytes = [] {
    KeyKit kit;
    kit.MakeRoot("signer", "/CN=nvar fault campaign");
    return kit.SignRaw(u"Signed", kGuidA, 0x27, EfiTime(2030, 1, 1), {1, 2, 3}, "signer");
  }();
  return bytes;
}

std::u16string Kept(int I) { return u"Kept" + std::u16string(1, char16_t(u'A' + I)); }

// Fills the store so far that growing "Target" needs a reclaim.
void FillForReclaim(SmmEnv& Env) {
  for (int i = 0; i < 18; ++i) ASSERT_EQ(Env.Set(Kept(i), kGuidA, kNvBs, Filled(600, i)), 0u);
  ASSERT_EQ(Env.Set(u"Target", kGuidA, kNvBs, Filled(1500, 0x11)), EFI_SUCCESS);
  ASSERT_EQ(Env.Set(u"Target", kGuidA, kNvBs, Filled(1500, 0x22)), EFI_SUCCESS);
}

void OneVariable(SmmEnv& Env) {
  ASSERT_EQ(Env.Set(u"Present", kGuidA, kNvBs, Filled(40, 0x5A)), EFI_SUCCESS);
}

Answer VariableAnswer(SmmEnv& Env, EFI_STATUS Status) {
  return Answer{Status, !Env.client.Dropped()};
}

Answer PolicyAnswer(const host::PolicyReply& Reply) {
  return Answer{Reply.Result, Reply.Dispatch == EFI_SUCCESS};
}

const VariableProperty kProperty{VARIABLE_PROPERTY_REVISION, 0, kNvBs, 1, 64};

std::vector<RequestKind> RequestKinds() {
  return {
      {"get", OneVariable,
       [](SmmEnv& e) {
         const auto r = e.client.GetVariable(u"Present", kGuidA);
         return VariableAnswer(e, r.Status);
       }},
      {"get-next", OneVariable,
       [](SmmEnv& e) {
         const auto r = e.client.GetNextVariableName(u"", EFI_GUID{});
         return VariableAnswer(e, r.Status);
       }},
      {"set", OneVariable,
       [](SmmEnv& e) {
         return VariableAnswer(e, e.Set(u"Fresh", kGuidA, kNvBs, Filled(100, 0x33)));
       }},
      // Too large for the request area: the value is copied into the pool.
      {"set of a large value", OneVariable,
       [](SmmEnv& e) {
         return VariableAnswer(e, e.Set(u"Large", kGuidA, kNvBs, Filled(5000, 0x35)));
       }},
      {"append", OneVariable,
       [](SmmEnv& e) {
         return VariableAnswer(e, e.Set(u"Present", kGuidA, kNvBs | EFI_VARIABLE_APPEND_WRITE,
                                        Filled(10, 0x44)));
       }},
      {"delete", OneVariable,
       [](SmmEnv& e) { return VariableAnswer(e, e.client.DeleteVariable(u"Present", kGuidA)); }},
      {"set with reclaim", FillForReclaim,
       [](SmmEnv& e) {
         return VariableAnswer(e, e.Set(u"Target", kGuidA, kNvBs, Filled(3000, 0x33)));
       }},
      {"query", nullptr,
       [](SmmEnv& e) { return VariableAnswer(e, e.client.QueryVariableInfo(kNvBsRt).Status); }},
      {"lock", OneVariable,
       [](SmmEnv& e) { return VariableAnswer(e, e.client.LockVariable(u"Present", kGuidA)); }},
      {"set property", nullptr,
       [](SmmEnv& e) {
         return VariableAnswer(e, e.client.SetProperty(u"Guarded", kGuidA, kProperty));
       }},
      {"get property",
       [](SmmEnv& e) {
         ASSERT_EQ(e.client.SetProperty(u"Guarded", kGuidA, kProperty), EFI_SUCCESS);
       },
       [](SmmEnv& e) {
         return VariableAnswer(e, e.client.GetProperty(u"Guarded", kGuidA).Status);
       }},
      {"policy register", nullptr,
       [](SmmEnv& e) {
         host::PolicyClient policy(e.platform);
         return PolicyAnswer(policy.Register(NamedEntry(u"Guarded")));
       }},
      // On an erased store (no factory Secure Boot state) the driver turns
      // authenticated writes away after parsing the descriptor.
      {"authenticated write", nullptr,
       [](SmmEnv& e) { return VariableAnswer(e, e.Set(u"Signed", kGuidA, 0x27, SignedWrite())); },
       EFI_UNSUPPORTED},
      // A setup-password check with no password installed: the board hook
      // answers, nothing is stored.
      {"setup password check", nullptr,
       [](SmmEnv& e) {
         return VariableAnswer(e, e.Set(u"$SETUPPASSWD", SETUP_PASSWORD_COMMAND_GUID, kNvBs,
                                        Filled(8, 0x41)));
       },
       EFI_NOT_READY},
      {"policy dump",
       [](SmmEnv& e) {
         host::PolicyClient policy(e.platform);
         for (const char16_t* name : {u"One", u"Two", u"Three"}) {
           ASSERT_EQ(policy.Register(NamedEntry(name)).Result, EFI_SUCCESS);
         }
       },
       [](SmmEnv& e) {
         host::PolicyClient policy(e.platform);
         std::vector<UINT8> table;
         const EFI_STATUS status = policy.DumpAll(&table);
         // DumpAll stops at the first page the handler refused.
         return Answer{status, true};
       }},
  };
}

// One boot on the flash part Flash with the request's preparation; the flash stays alive
// for the next boot.
struct World {
  explicit World(host::NorFlash& Flash) : env(FlashOptions(kArea, &Flash)) {
    env.platform.AddFlashNvramHob(kArea, 0);
  }
  SmmEnv env;
};

ModelState Variables(SmmEnv& Env) {
  ModelState state;
  std::string problem;
  EXPECT_TRUE(campaign::ObserveVariables(Env.client, &state, &problem)) << problem;
  return state;
}

// The requests that must work after any fault.
void NextRequestsSucceed(SmmEnv& Env) {
  EXPECT_EQ(Env.Set(u"Next", kGuidA, kNvBs, Bytes({9, 8})), EFI_SUCCESS);
  EXPECT_EQ(Env.Get(u"Next", kGuidA), Bytes({9, 8}));
  std::optional<UINT8> enabled;
  host::PolicyClient policy(Env.platform);
  EXPECT_EQ(policy.IsEnabled(&enabled).Result, EFI_SUCCESS);
}

struct Counts {
  size_t Pool = 0;
  size_t Pages = 0;
  bool operator==(const Counts&) const = default;
};
Counts Live(SmmEnv& Env) {
  return {Env.platform.Smram().LivePoolBlocks(), Env.platform.Smram().LivePageBlocks()};
}

struct Reference {
  ModelState Before, After;
  Counts LiveBefore, LiveAfter;
  size_t PoolAllocations = 0, PageAllocations = 0;
};

// Fills the request area as a request in progress would, so that every
// private copy of the next request comes from the pool.
void OccupyRequestArea(SmmEnv& Env) {
  RequestArea& area = Env.Module().Requests;
  area.Used = kRequestAreaSize;
  area.Blocks = 1;
}

Reference RunReference(const RequestKind& K, bool AreaFull) {
  host::NorFlash flash(2 * kArea);
  World w(flash);
  w.env.BootOk();
  Reference r;
  if (K.Prepare) K.Prepare(w.env);
  if (AreaFull) OccupyRequestArea(w.env);
  r.Before = Variables(w.env);
  r.LiveBefore = Live(w.env);
  const size_t pool = w.env.platform.Smram().PoolAllocations();
  const size_t pages = w.env.platform.Smram().PageAllocations();
  const Answer a = K.Send(w.env);
  EXPECT_TRUE(a.Answered);
  EXPECT_EQ(a.Status, K.Expected) << K.Name;
  r.PoolAllocations = w.env.platform.Smram().PoolAllocations() - pool;
  r.PageAllocations = w.env.platform.Smram().PageAllocations() - pages;
  r.After = Variables(w.env);
  NextRequestsSucceed(w.env);
  r.LiveAfter = Live(w.env);
  return r;
}

TEST(RequestFaults, EveryAllocationOfEveryRequestFailsCleanly) {
  size_t faults = 0;
  // Each request with the request area free (its copies of the common
  // sizes need no pool) and taken (every copy comes from the pool).
  for (const RequestKind& kind : RequestKinds()) {
    for (bool areaFull : {false, true}) {
      SCOPED_TRACE(testing::Message() << kind.Name << (areaFull ? ", request area taken" : ""));
      const Reference ref = RunReference(kind, areaFull);
      for (bool pages : {false, true}) {
        const size_t made = pages ? ref.PageAllocations : ref.PoolAllocations;
        for (size_t n = 1; n <= made; ++n) {
          SCOPED_TRACE(testing::Message()
                       << (pages ? "page allocation " : "pool allocation ") << n);
          host::NorFlash flash(2 * kArea);
          World w(flash);
          w.env.BootOk();
          if (kind.Prepare) kind.Prepare(w.env);
          if (areaFull) OccupyRequestArea(w.env);
          const Counts before = Live(w.env);
          host::SmramArena& smram = w.env.platform.Smram();
          pages ? smram.FailPageAllocation(n) : smram.FailPoolAllocation(n);
          const Answer a = kind.Send(w.env);
          pages ? smram.FailPageAllocation(0) : smram.FailPoolAllocation(0);
          ++faults;
          EXPECT_TRUE(a.Answered);
          const ModelState state = Variables(w.env);
          EXPECT_TRUE(state == ref.Before || state == ref.After);
          if (EFI_ERROR(a.Status)) {
            EXPECT_EQ(state, ref.Before) << "a refused request changed the variables";
          }
          NextRequestsSucceed(w.env);
          const Counts live = Live(w.env);
          EXPECT_TRUE(live == before || live == ref.LiveAfter)
              << "pool " << live.Pool << " pages " << live.Pages << ", before pool " << before.Pool
              << ", a fault-free run pool " << ref.LiveAfter.Pool;
          EXPECT_TRUE(smram.VerifyPattern().Clean());
          EXPECT_EQ(smram.BadFrees(), 0u);
          EXPECT_EQ(w.env.platform.WrongServiceFrees(), 0u);
        }
      }
    }
  }
  std::printf("[faults] %zu allocation faults across %zu request kinds\n", faults,
              RequestKinds().size());
  EXPECT_GT(faults, 10u);
}

enum class FlashFault { Read, Write, Erase };

// A reclaiming update with its n-th flash read, write or erase failed: the
// driver serves the old or the new value, takes the next write, and the
// next boot shows exactly what it served.
TEST(RequestFaults, EveryFlashOperationOfAReclaimFailsCleanly) {
  const RequestKind reclaim = RequestKinds()[6];  // set with reclaim
  ASSERT_EQ(std::string(reclaim.Name), "set with reclaim");
  std::vector<UINT8> part;
  ModelState before, after;
  UINT64 reads = 0, writes = 0, erases = 0;
  {
    host::NorFlash flash(2 * kArea);
    World w(flash);
    w.env.BootOk();
    reclaim.Prepare(w.env);
    part.assign(flash.Content().begin(), flash.Content().end());
    before = Variables(w.env);
    flash.ResetCounters();
    ASSERT_EQ(reclaim.Send(w.env).Status, EFI_SUCCESS);
    reads = flash.Reads();
    writes = flash.Writes();
    erases = flash.Erases();
    after = Variables(w.env);
  }
  ASSERT_GT(erases, 0u);
  size_t faults = 0;
  for (FlashFault kind : {FlashFault::Read, FlashFault::Write, FlashFault::Erase}) {
    const UINT64 count = kind == FlashFault::Read ? reads : kind == FlashFault::Write ? writes : erases;
    for (UINT64 n = 1; n <= count; ++n) {
      for (UINTN prefix : {UINTN{0}, UINTN{1}}) {
        if (kind == FlashFault::Read && prefix != 0) continue;
        SCOPED_TRACE(testing::Message() << "flash " << static_cast<int>(kind) << " #" << n
                                        << " prefix " << prefix);
        host::NorFlash flash(2 * kArea);
        flash.Place(0, part);
        ModelState served;
        {
          World w(flash);
          w.env.BootOk();
          if (kind == FlashFault::Read) flash.FailNthRead(n);
          if (kind == FlashFault::Write) flash.FailNthWrite(n, prefix);
          if (kind == FlashFault::Erase) flash.FailNthErase(n, prefix);
          const Answer a = reclaim.Send(w.env);
          ++faults;
          EXPECT_TRUE(a.Answered);
          const ModelState state = Variables(w.env);
          EXPECT_TRUE(state == before || state == after);
          // A refused operation that programmed nothing leaves the old
          // state; one whose bytes landed although it reported failure may
          // have completed the commit.
          if (EFI_ERROR(a.Status) && prefix == 0) {
            EXPECT_EQ(state, before);
          }
          flash.FailNthRead(0);
          flash.FailNthWrite(0, 0);
          flash.FailNthErase(0, 0);
          NextRequestsSucceed(w.env);
          served = Variables(w.env);
          EXPECT_TRUE(w.env.platform.Smram().VerifyPattern().Clean());
        }
        World next(flash);
        ASSERT_EQ(next.env.Boot(), EFI_SUCCESS);
        // HwErrRecSupport and the variables are what the driver served.
        EXPECT_EQ(Variables(next.env), served);
        EXPECT_EQ(flash.BitSetViolations(), 0u);
      }
    }
  }
  std::printf("[faults] %zu flash faults across a reclaim (%llu reads, %llu writes, %llu erases)\n",
              faults, static_cast<unsigned long long>(reads),
              static_cast<unsigned long long>(writes), static_cast<unsigned long long>(erases));
  EXPECT_GT(faults, 3u);
}

}  // namespace
}  // namespace nvar::test
