// Power-fail harness: runs one store operation again and again on the same
// initial flash content, cutting power after every programming step in
// turn, and checks what the next boot finds.
//
// A scenario's operation is first run to completion with every flash
// operation logged; that gives the old state (before), the new state (after)
// and the programming steps. Cut points are byte counts k for
// NorFlash::CutPowerAfterBytes: every byte of every operation of up to
// kEveryByteUpTo bytes (signatures, links, state and flags bytes, GuidTable
// entries, short records), and for longer operations (area erases, bulk
// record writes) their first and last kEdgeBytes bytes and a stride in
// between; every operation boundary is a cut point, and so is the total
// (the operation completes).
//
// At each cut point the harness boots as start-up would (power on, fresh
// driver, Reload, open, scan, register) and requires:
// - the visible variables are the old or the new state, nothing else (for a
//   single area refilled variable by variable: exactly the records whose
//   signatures landed, see RefilledByCopy);
// - no flash write ever tried to set a bit;
// - a follow-up write of the scenario's variable and of a new variable
//   succeeds, the memory image then equals flash, and the next boot shows
//   exactly that state.
//
// Replaying one cut point: every failure names its id "scenario/k". Run
//   NVAR_POWERFAIL_CUT=scenario/k ./write_test --gtest_filter='*PowerFail*/scenario'
// to run that cut point alone (other power-fail scenarios are skipped).
// NVAR_POWERFAIL_EVERY_BYTE=1 drops the stride and cuts at every byte.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/write/flash_store_env.h"

namespace nvar::test {

inline constexpr UINTN kEveryByteUpTo = 64;
inline constexpr UINTN kEdgeBytes = 8;
inline constexpr UINTN kStrideSteps = 16;

struct PowerFailScenario {
  std::string Id;
  FlashStoreOptions Options;
  // Lays out the initial flash content (byte by byte, not with the writer).
  std::function<void(FlashStoreEnv&)> Prepare;
  // The operation under test, on a booted store; its status.
  std::function<EFI_STATUS(FlashStoreEnv&)> Run;
  // The variable the follow-up rewrites (non-volatile, boot-service access).
  std::u16string FollowName;
  EFI_GUID FollowGuid{};
  // A single area emptied and refilled variable by variable: between the
  // start of the area erase and the last record's signature the variables
  // not yet rewritten are lost. The harness pins that window: before it the
  // old state, after it the new state, inside it exactly the first j
  // variables of the new state, j being the number of record signatures
  // fully programmed.
  bool RefilledByCopy = false;
};

// Test names and messages show a scenario by its id.
inline void PrintTo(const PowerFailScenario& S, std::ostream* Out) { *Out << S.Id; }

// The cut points of an operation whose accepted flash operations are Ops.
std::vector<uint64_t> CutPoints(const std::vector<FlashOp>& Ops, bool EveryByte);

// Bytes programmed by the accepted operations of Ops.
uint64_t ProgrammedBytes(const std::vector<FlashOp>& Ops);

// The scenario's reference run on a fresh environment.
struct ReferenceRun {
  Bytes Initial;          // flash content before the operation
  Snapshot Before;        // visible variables before
  Snapshot After;         // ... and after the operation (after a reboot)
  std::vector<FlashOp> Ops;
  uint64_t Total = 0;     // bytes programmed by the operation
};
// Runs Prepare, boots, runs the operation with the log on, boots again.
// Fails the test (and returns false) when anything goes wrong.
bool RecordReference(const PowerFailScenario& S, FlashStoreEnv& Env, ReferenceRun* Out);

// The follow-up after a boot that showed State: rewrites the scenario's
// variable, creates a new one, checks the image against flash and boots
// again. Returns the problems found (empty when none).
std::string FollowUp(const PowerFailScenario& S, FlashStoreEnv& Env, const Snapshot& State);

// Cuts power at every cut point of the scenario in turn.
void RunPowerFailScenario(const PowerFailScenario& S);

// The same snapshot in (name, GUID) order.
Snapshot Sorted(Snapshot S);

}  // namespace nvar::test
