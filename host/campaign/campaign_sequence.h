// Random operation sequences run side by side on the driver and on the
// VariableModel, with power cuts at random programmed bytes.
//
// A sequence is generated from a seed alone (GenerateOps), so a seed and the
// indices of the operations kept name every run exactly: the replay id
// "seed/count/cuts@i,j,k" (without "@...": all operations). After every
// operation the variables the driver enumerates, with their attributes and
// data, must be the model's; the status of every request must be the one
// the model predicts.
//
// A power cut arms NorFlash::CutPowerAfterBytes before a request. If the
// part went off, the next boot must show the model's state before or after
// the interrupted request (non-volatile variables only, start-up's own
// writes applied); a single area refilled in place may also show, for each
// variable, its value before or after, and lose variables that the refill
// had not reached yet (the documented single-area window). The model then
// takes what the boot showed, and the sequence goes on: the next request
// must succeed as predicted.
//
// Requests the model cannot be sure the store holds (its generous estimate
// of the live bytes above the area less a margin) are skipped, so a full
// store's overflow rules never decide an outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/campaign/campaign_target.h"
#include "host/campaign/variable_model.h"

namespace nvar::campaign {

enum class OpKind { Set, Reboot, ReadyToLock, ExitBootServices };

struct CampaignOp {
  OpKind Kind = OpKind::Set;
  SetRequest Request;
  std::optional<uint64_t> CutAfterBytes;  // power cut armed before the request
};

struct GenerateOptions {
  uint64_t Seed = 1;
  size_t Count = 200;
  bool Cuts = false;
  UINTN AreaSize = 0x4000;
  bool Phases = true;
  // The vendor GUID of the campaign's own variables; a second one is
  // derived from it.
  EFI_GUID Vendor{};
};

std::vector<CampaignOp> GenerateOps(const GenerateOptions& O);

// Every variable the driver enumerates, read back with GetVariable; false
// (and why) when the enumeration repeats a name or a listed variable cannot
// be read.
bool ObserveVariables(host::VariableClient& Client, ModelState* Out, std::string* Problem);

struct CampaignCounters {
  uint64_t Sequences = 0;
  uint64_t Operations = 0;
  uint64_t Skipped = 0;
  uint64_t Cuts = 0;
  uint64_t Reboots = 0;
  uint64_t Failures = 0;
  uint64_t Erases = 0;  // area erases: formats and reclaims
};

struct SequenceFailure {
  size_t Step = 0;          // index into the operations run
  std::string Message;
};

// Runs Ops (those of Keep, when given, in order) on a reset target.
std::optional<SequenceFailure> RunSequence(CampaignTarget& Target,
                                           const std::vector<CampaignOp>& Ops,
                                           const std::vector<size_t>* Keep,
                                           CampaignCounters* Counters);

// Every-byte mode: each request of Ops runs from a fresh boot on the flash
// before it, once whole and then cut after each byte it programs in turn
// (0 .. its programmed bytes - 1), each cut followed by the next boot's
// check; the sequence then goes on from the completed request. Only, when
// given, runs that one cut alone (a replay). Progress, when given, hears of
// each request done with the bytes it programmed.
struct EveryByteCut {
  size_t Step = 0;
  uint64_t Bytes = 0;
};
std::optional<SequenceFailure> RunEveryByte(CampaignTarget& Target,
                                            const std::vector<CampaignOp>& Ops,
                                            CampaignCounters* Counters,
                                            std::optional<EveryByteCut> Only = std::nullopt,
                                            const std::function<void(size_t, uint64_t)>& Progress = {});

// Shrinks a failing run to a short list of operation indices that still
// fails (at most Budget reruns).
std::vector<size_t> ShrinkFailure(CampaignTarget& Target, const std::vector<CampaignOp>& Ops,
                                  size_t FailedStep, size_t Budget = 400);

std::string ReplayId(const GenerateOptions& O, const std::vector<size_t>* Keep);
// Parses a replay id into O (Seed, Count, Cuts) and Keep; false when malformed.
bool ParseReplayId(const std::string& Id, GenerateOptions* O, std::vector<size_t>* Keep,
                   bool* HasKeep);

// One sequence with shrinking and reporting: generates, runs, and on a
// failure shrinks it and describes it with its replay id (Report gets one
// message per failure). Returns whether the sequence passed.
bool RunCampaignSequence(CampaignTarget& Target, const GenerateOptions& O,
                         CampaignCounters* Counters,
                         const std::function<void(const std::string&)>& Report);

}  // namespace nvar::campaign
