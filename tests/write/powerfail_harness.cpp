/*
 * Runs a scenario once in full, then once per cut point, and gathers what went wrong as text.
 * RecordReference supplies the initial content, the old and new states and the flash log;
 * CutPoints turns the log into byte positions; CheckCut restores the content, repeats the
 * operation with a cut, boots and compares; FollowUp shows that the store still takes writes. A
 * position is the summed length of the successful operations before it, erases included, so the
 * functions that walk the log must all skip failed ones.
 */
#include "tests/write/powerfail_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "nvar/variable_attributes.h"
#include "tests/write/backend_flash_fixture.h"

namespace nvar::test {
namespace {

constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// The new variable of every follow-up.
const EFI_GUID kProbeGuid = {0x5EC0FFEE, 0x0BAD, 0x4F00, {0x91, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78}};
constexpr size_t kMaxReportedCuts = 5;

struct Replay {
  std::string Scenario;
  uint64_t Step = 0;
};

std::optional<Replay> ReplayRequest() {
  const char* text = std::getenv("NVAR_POWERFAIL_CUT");
  if (text == nullptr || *text == 0) return std::nullopt;
  // The last slash splits the id: "delete/137" gives scenario "delete" and step 137. Text without
  // a slash counts as no request, so the full run takes place.
  const char* slash = std::strrchr(text, '/');
  if (slash == nullptr) return std::nullopt;
  return Replay{std::string(text, slash), std::strtoull(slash + 1, nullptr, 10)};
}

bool EveryByteRequested() {
  const char* text = std::getenv("NVAR_POWERFAIL_EVERY_BYTE");
  // Only the first character counts: "1" turns it on, while an empty value or "0" does not.
  return text != nullptr && *text != 0 && *text != '0';
}

bool IsSignatureWrite(const FlashOp& Op) {
  // Head holds at most four bytes, so the length test is what excludes a longer write that merely
  // begins with the signature.
  return !Op.Erase && Op.Length == 4 && Op.Head == Bytes{'N', 'V', 'A', 'R'};
}

// What the boot after cut k must show for a store refilled by copy.
Snapshot ExpectedByCopy(const ReferenceRun& R, uint64_t K) {
  uint64_t position = 0;
  std::optional<uint64_t> eraseStart;
  size_t signed_ = 0;
  for (const FlashOp& op : R.Ops) {
    if (op.Status != EFI_SUCCESS) continue;
    if (op.Erase && !eraseStart) eraseStart = position;
    position += op.Length;
    // position already includes this write, so a signature counts only once its last byte has
    // landed. If it ends at 8260, a cut at 8259 leaves it out and one at 8260 counts it.
    if (eraseStart && IsSignatureWrite(op) && position <= K) ++signed_;
  }
  // Until the erase reaches a byte that is not erased already, flash still
  // holds the old copy.
  const size_t unchanged = static_cast<size_t>(
      std::find_if(R.Initial.begin(), R.Initial.end(), [](uint8_t b) { return b != 0xFF; }) -
      R.Initial.begin());
  // If the first 5 bytes are 0xFF, a cut 5 bytes into the erase has changed nothing and the old
  // state still holds; the sixth byte damages it. The count runs from the start of the part, so it
  // fits an erase that begins there.
  if (!eraseStart || K <= *eraseStart + unchanged) return R.Before;
  if (K >= R.Total) return R.After;
  // Taking a prefix relies on the refill writing variables in the order in which After lists them.
  return Snapshot(R.After.begin(), R.After.begin() + std::min(signed_, R.After.size()));
}

// Replaces or adds V in S.
void Put(Snapshot& S, VarValue V) {
  for (VarValue& existing : S) {
    if (existing.Name == V.Name && GuidEqual(&existing.Guid, &V.Guid)) {
      // An entry that exists keeps the attributes the snapshot showed; those of V matter only for
      // a new one.
      V.Attributes = existing.Attributes;
      existing = std::move(V);
      return;
    }
  }
  S.push_back(std::move(V));
}

std::string CheckCut(const PowerFailScenario& S, FlashStoreEnv& Env, const ReferenceRun& R,
                     uint64_t K) {
  Env.Restore(R.Initial);
  if (Env.Boot() != EFI_SUCCESS) return "the initial content does not load";
  // Armed after Boot, so that K counts from the start of the operation, as positions in the
  // reference log do.
  Env.flash.CutPowerAfterBytes(K);
  const EFI_STATUS ran = S.Run(Env);
  std::string problems;
  // A run that loses power may return any status; only one that had all its bytes must succeed.
  if (K >= R.Total && ran != EFI_SUCCESS) {
    problems += " uncut run returned " + std::to_string(ran) + ";";
  }
  const EFI_STATUS booted = Env.Boot();
  if (EFI_ERROR(booted)) return problems + " boot failed with " + std::to_string(booted);
  const Snapshot state = Env.Variables();
  if (S.RefilledByCopy) {
    // Compared unsorted, since the order decides which variables are back. The other case sorts,
    // because a rewrite may move a variable within the walk.
    const Snapshot expected = ExpectedByCopy(R, K);
    if (state != expected) {
      problems += " found " + Describe(state) + " expected " + Describe(expected) + ";";
    }
  } else if (Sorted(state) != Sorted(R.Before) && Sorted(state) != Sorted(R.After)) {
    problems += " found " + Describe(state) + " which is neither the old " + Describe(R.Before) +
                " nor the new " + Describe(R.After) + ";";
  }
  if (Env.flash.BitSetViolations() != 0) {
    problems += " a write set bits (first at flash offset " +
                std::to_string(*Env.flash.FirstViolationOffset()) + ");";
  }
  return problems + FollowUp(S, Env, state);
}

}  // namespace

uint64_t ProgrammedBytes(const std::vector<FlashOp>& Ops) {
  uint64_t total = 0;
  for (const FlashOp& op : Ops) {
    if (op.Status == EFI_SUCCESS) total += op.Length;
  }
  return total;
}

std::vector<uint64_t> CutPoints(const std::vector<FlashOp>& Ops, bool EveryByte) {
  std::set<uint64_t> points;
  uint64_t position = 0;
  for (const FlashOp& op : Ops) {
    if (op.Status != EFI_SUCCESS) continue;
    const uint64_t length = op.Length;
    if (EveryByte || length <= kEveryByteUpTo) {
      for (uint64_t i = 0; i <= length; ++i) points.insert(position + i);
    } else {
      // A 4096-byte erase at position 0 gets cuts 0 to 8 and 4088 to 4096 here, and the stride of
      // 4096 / 16 = 256 below adds 256, 512 and so on up to 3840. The set drops the duplicates.
      for (uint64_t i = 0; i <= kEdgeBytes; ++i) {
        points.insert(position + i);
        points.insert(position + length - i);
      }
      const uint64_t stride = std::max<uint64_t>(1, length / kStrideSteps);
      for (uint64_t i = 0; i < length; i += stride) points.insert(position + i);
    }
    position += length;
  }
  points.insert(position);
  return std::vector<uint64_t>(points.begin(), points.end());
}

Snapshot Sorted(Snapshot S) {
  std::sort(S.begin(), S.end(), [](const VarValue& a, const VarValue& b) {
    if (a.Name != b.Name) return a.Name < b.Name;
    return std::memcmp(&a.Guid, &b.Guid, sizeof(EFI_GUID)) < 0;
  });
  return S;
}

bool RecordReference(const PowerFailScenario& S, FlashStoreEnv& Env, ReferenceRun* Out) {
  S.Prepare(Env);
  // Taken before the first boot, so that each replay starts from exactly what Prepare laid out.
  Out->Initial = Env.Content();
  EXPECT_EQ(Env.Boot(), EFI_SUCCESS) << S.Id << ": the initial content does not load";
  Out->Before = Env.Variables();
  // Clears what came before, so that the part's own byte count can be checked against the log of
  // Run alone.
  Env.flash.ResetCounters();
  Env.StartLog();
  const EFI_STATUS ran = S.Run(Env);
  Out->Ops = Env.StopLog();
  Out->Total = ProgrammedBytes(Out->Ops);
  EXPECT_EQ(ran, EFI_SUCCESS) << S.Id << ": the operation fails without a cut";
  EXPECT_EQ(Out->Total, Env.flash.ProgrammedBytes());
  EXPECT_EQ(Env.Image(), Env.MainAreaContent());
  EXPECT_EQ(Env.Boot(), EFI_SUCCESS);
  Out->After = Env.Variables();
  // If both states were equal, the old-or-new check would prove nothing about the operation.
  EXPECT_NE(Sorted(Out->Before), Sorted(Out->After)) << S.Id << ": the operation changes nothing";
  EXPECT_EQ(Env.flash.BitSetViolations(), 0u);
  return !::testing::Test::HasFailure();
}

std::string FollowUp(const PowerFailScenario& S, FlashStoreEnv& Env, const Snapshot& State) {
  std::string problems;
  // Starts from the state found, not from the one hoped for, so a mismatch already reported by the
  // caller is not reported again here.
  Snapshot expected = State;
  const Bytes third = Pattern(20, 0x77);
  const Bytes probe = Pattern(12, 0x55);
  const EFI_STATUS rewritten = Env.Set(S.FollowName, S.FollowGuid, kNvBs, third);
  if (rewritten != EFI_SUCCESS) {
    problems += " follow-up rewrite returned " + std::to_string(rewritten) + ";";
  }
  Put(expected, VarValue{S.FollowName, S.FollowGuid, kNvBs, third});
  const EFI_STATUS created = Env.Set(u"Probe", kProbeGuid, kNvBs, probe);
  if (created != EFI_SUCCESS) {
    problems += " follow-up creation returned " + std::to_string(created) + ";";
  }
  Put(expected, VarValue{u"Probe", kProbeGuid, kNvBs, probe});
  if (Env.Image() != Env.MainAreaContent()) problems += " image differs from flash after follow-up;";
  if (Sorted(Env.Variables()) != Sorted(expected)) {
    problems += " after follow-up " + Describe(Env.Variables()) + " expected " +
                Describe(expected) + ";";
  }
  if (Env.Boot() != EFI_SUCCESS) return problems + " boot after follow-up failed;";
  const Snapshot rebooted = Env.Variables();
  if (Sorted(rebooted) != Sorted(expected)) {
    problems += " after follow-up and boot " + Describe(rebooted) + " expected " +
                Describe(expected) + ";";
  }
  if (Env.flash.BitSetViolations() != 0) {
    problems += " a follow-up write set bits (first at flash offset " +
                std::to_string(*Env.flash.FirstViolationOffset()) + ");";
  }
  return problems;
}

void RunPowerFailScenario(const PowerFailScenario& S) {
  const std::optional<Replay> replay = ReplayRequest();
  if (replay && replay->Scenario != S.Id) GTEST_SKIP() << "replaying " << replay->Scenario;

  FlashStoreEnv env(S.Options);
  ReferenceRun reference;
  if (!RecordReference(S, env, &reference)) return;

  // A replay still needs the reference run above, because CheckCut compares against its snapshots.
  // The requested step is used as given, even if CutPoints would not choose it.
  std::vector<uint64_t> cuts =
      replay ? std::vector<uint64_t>{replay->Step} : CutPoints(reference.Ops, EveryByteRequested());
  ::testing::Test::RecordProperty("cut_points", static_cast<int>(cuts.size()));
  size_t failures = 0;
  for (uint64_t k : cuts) {
    const std::string id = S.Id + "/" + std::to_string(k);
    SCOPED_TRACE("cut " + id);
    const std::string problems = CheckCut(S, env, reference, k);
    if (problems.empty()) continue;
    ADD_FAILURE() << "cut " << id << " (of " << reference.Total << " bytes):" << problems
                  << "\n  replay: NVAR_POWERFAIL_CUT=" << id
                  << " ./write_test --gtest_filter='*PowerFail*/" << S.Id << "'";
    if (++failures == kMaxReportedCuts) {
      ADD_FAILURE() << S.Id << ": stopped after " << kMaxReportedCuts << " failing cut points";
      return;
    }
  }
}

}  // namespace nvar::test
