// Policy benchmarks: PolicyCheck against a table of 1,000 registered
// policies (exact names, '#' patterns and nameless entries over four vendor
// GUIDs), the whole write gate with those policies, properties and a
// registered handler, and a full untrusted SetVariable that passes every
// check handler. The driver is the policy tests' own environment.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_vendors.h"
#include "nvar/platform_guids.h"
#include "policy/check_set_variable.h"
#include "policy/policy_engine.h"
#include "policy/policy_module.h"
#include "tests/policy/policy_env.h"

namespace nvar::bench {
namespace {

using test::EntryBytes;
using test::PolicyEnv;

const EFI_GUID kVendors[4] = {
    {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}},
    SETUP_VARIABLE_GUID,
    kPlatformVendor,
    kMemoryVendor,
};

std::u16string Name(const char* Format, int N) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), Format, N);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// 1,000 policies: 700 exact names, 250 '#' patterns, 50 nameless entries,
// spread over the four vendors; none locks and their limits are generous.
void RegisterThousand(PolicyEnv& Env) {
  for (int i = 0; i < 1000; ++i) {
    const EFI_GUID& vendor = kVendors[i % 4];
    test::EntryPlan plan{.Guid = vendor, .MaxSize = 0x10000};
    if (i % 20 == 0) {
      plan.Nameless = true;
    } else if (i % 4 == 1) {
      plan.Name = Name("Pattern%03d####", i);
    } else {
      plan.Name = Name("SetupItem%04d", i);
    }
    if (RegisterPolicy(Env.driver, EntryBytes(plan).data()) != EFI_SUCCESS) std::abort();
  }
}

struct Query {
  const char* Label;
  std::u16string Name;
  const EFI_GUID* Vendor;
};

const std::vector<Query>& Queries() {
  static const std::vector<Query> queries = {
      {"exact, registered early", Name("SetupItem%04d", 2), &kVendors[2]},
      {"exact, registered last", Name("SetupItem%04d", 999), &kVendors[3]},
      {"pattern", u"Pattern997" + std::u16string(u"00A1"), &kVendors[1]},
      {"nameless fallback", u"NotRegistered", &kVendors[0]},
      {"unknown vendor", u"SetupItem0002", &EFI_GLOBAL_VARIABLE},
  };
  return queries;
}

void BM_PolicyCheck(benchmark::State& State) {
  PolicyEnv env;
  RegisterThousand(env);
  const Query& q = Queries()[State.range(0)];
  State.SetLabel(q.Label);
  const uint8_t data[8] = {};
  for (auto _ : State) {
    EFI_STATUS s = PolicyCheck(env.driver, q.Name.c_str(), q.Vendor, 0x03, sizeof(data), data);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_PolicyCheck)->DenseRange(0, 4);

EFI_STATUS Accept(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) {
  return EFI_SUCCESS;
}

void PrepareGate(PolicyEnv& Env) {
  RegisterThousand(Env);
  const VariableProperty property = {1, 0, 0, 0, 0x10000};
  for (int i = 0; i < 32; ++i) {
    const std::u16string name = Name("Property%02d", i);
    SetProperty(Env.driver, name.c_str(), &kVendors[0], &property);
  }
  AddCheckHandler(Env.driver, Accept);
  Env.ReadyToLock();
}

// The gate alone: property lookup, PolicyCheck over 1,000 entries (best fit
// through a '#' pattern), the setup guard and a registered handler.
void BM_CheckSetVariable(benchmark::State& State) {
  PolicyEnv env;
  PrepareGate(env);
  const std::u16string name = u"Pattern997" + std::u16string(u"00A1");
  const uint8_t data[8] = {};
  for (auto _ : State) {
    EFI_STATUS s = CheckSetVariable(env.driver, name.c_str(), &kVendors[1], 0x03, sizeof(data),
                                    data, REQUEST_UNTRUSTED);
    if (s != EFI_SUCCESS) State.SkipWithError("the gate refused");
  }
}
BENCHMARK(BM_CheckSetVariable);

// An untrusted SetVariable into the volatile store that passes every check
// handler; the store is reclaimed whenever it fills, as in service.
void BM_SetVariablePassingAllChecks(benchmark::State& State) {
  PolicyEnv env;
  PrepareGate(env);
  const std::u16string name = u"Pattern997" + std::u16string(u"00A1");
  std::vector<uint8_t> data(16, 0x5A);
  for (auto _ : State) {
    ++data[0];
    if (env.Set(name.c_str(), kVendors[1], 0x02, data) != EFI_SUCCESS) {
      State.SkipWithError("the write failed");
      break;
    }
  }
}
BENCHMARK(BM_SetVariablePassingAllChecks);

}  // namespace
}  // namespace nvar::bench

BENCHMARK_MAIN();
