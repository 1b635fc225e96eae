/*
 * Generates random sequences of variable requests, reboots and phase changes, runs them on a
 * driver with simulated flash, and compares what the driver shows with a reference model. The
 * generator keeps a model of its own, which only steers its choices; the runner keeps a second
 * one, moves it in step with the target and decides what counts as a failure. Built on the runner
 * are a mode that cuts power after each programmed byte of a request, a shrinker that drops
 * operations while the run still fails, and replay ids. A replay id works only while equal options
 * generate equal sequences.
 */
#include "host/campaign/campaign_sequence.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "nvar/efi_guid.h"
#include "nvar/variable_attributes.h"

namespace nvar::campaign {
namespace {

constexpr uint32_t kNv = EFI_VARIABLE_NON_VOLATILE;
constexpr uint32_t kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t kRt = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kAp = EFI_VARIABLE_APPEND_WRITE;
// Ten names under two vendors give 20 possible keys, few enough that requests often meet a
// variable that already exists.
constexpr size_t kNames = 10;
// Room the campaign leaves in an area beyond its estimate of the live bytes:
// headers, the GUID table and what the estimate may miss.
constexpr uint64_t kAreaMargin = 96 + 16 * 16 + 512;

// XOR with a nonzero constant yields a different GUID whatever the input is, so the same name can
// exist under both vendors.
EFI_GUID SecondVendor(EFI_GUID G) {
  G.Data4[7] ^= 0x5A;
  return G;
}

// Bytes the model may let the non-volatile variables take.
uint64_t NvLimit(UINTN AreaSize) { return AreaSize > kAreaMargin ? AreaSize - kAreaMargin : 0; }

// The i >> 8 term keeps the pattern from repeating every 256 bytes: i * 29 is 0 modulo 256 at i =
// 256, so byte 0 is Seed and byte 256 is Seed + 1. Data taken from the wrong page therefore shows
// up in a comparison.
std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> data(Size);
  for (size_t i = 0; i < Size; ++i) data[i] = static_cast<uint8_t>(Seed + i * 29 + (i >> 8));
  return data;
}

// Every choice draws from rng_, so adding, removing or reordering a single draw changes the
// sequences that existing replay ids stand for.
class Generator {
 public:
  explicit Generator(const GenerateOptions& O) : o_(O), rng_(O.Seed) {
    vendors_[0] = O.Vendor;
    vendors_[1] = SecondVendor(O.Vendor);
  }

  std::vector<CampaignOp> Run() {
    std::vector<CampaignOp> ops;
    model_.Reboot();
    while (ops.size() < o_.Count) ops.push_back(Next());
    return ops;
  }

 private:
  // Returns a value from 0 to N - 1. For N = 0 it returns 0 without drawing from the engine.
  uint64_t Below(uint64_t N) { return N == 0 ? 0 : rng_() % N; }
  bool Chance(unsigned Percent) { return Below(100) < Percent; }

  CampaignOp Next() {
    CampaignOp op;
    const unsigned roll = static_cast<unsigned>(Below(100));
    // With phases on, rolls 0 to 2 reboot and rolls 3 and 4 advance the phase. With phases off,
    // those rolls become requests like the others.
    if (o_.Phases && roll < 3) {
      op.Kind = OpKind::Reboot;
      model_.Reboot();
      return op;
    }
    if (o_.Phases && roll < 5) {
      if (model_.Phase() == ModelPhase::Boot) {
        op.Kind = OpKind::ReadyToLock;
        model_.ReadyToLock();
      } else {
        // This is also emitted when the model is already at runtime; the runner then changes
        // nothing and only compares.
        op.Kind = OpKind::ExitBootServices;
        model_.ExitBootServices();
      }
      return op;
    }
    op.Request = MakeRequest();
    if (o_.Cuts && Chance(20)) {
      const uint64_t record = op.Request.Data.size() + 64;
      // Most cuts land near the record being written: 36 data bytes give a record estimate of 100,
      // so the cut falls at 0 to 215 bytes. The rest range up to three area sizes, to reach longer
      // rewrites. A cut beyond what the request programs does not fire.
      op.CutAfterBytes = Chance(60) ? Below(2 * record + 16) : Below(3 * o_.AreaSize + 1);
    }
    ModelState after;
    // The model advances under the same two conditions as in Runner::Set, success and fit. It
    // ignores the cut and assumes that the request took effect, so it may drift from the runner's
    // model; that affects only which requests are chosen, not the verdict.
    if (model_.Predict(op.Request, &after) == EFI_SUCCESS &&
        VariableModel::NonVolatileBytes(after) <= NvLimit(o_.AreaSize)) {
      model_.SetState(after);
    }
    return op;
  }

  // Sizes are 0 to 32 bytes in 45 % of the draws, 33 to 512 in 30 %, 513 to 4096 in 17 %, and
  // otherwise up to the remaining room, capped at 0xFFFF. When used + 64 reaches the limit, room
  // is 0 instead of wrapping around, and the last case yields size 0.
  size_t PickSize() {
    const uint64_t used = VariableModel::NonVolatileBytes(model_.State());
    const uint64_t room = NvLimit(o_.AreaSize) > used + 64 ? NvLimit(o_.AreaSize) - used - 64 : 0;
    const unsigned roll = static_cast<unsigned>(Below(100));
    if (roll < 45) return Below(33);
    if (roll < 75) return 33 + Below(480);
    if (roll < 92) return 513 + Below(3584);
    // The largest values: anything up to what the store still holds.
    return Below(std::min<uint64_t>(room, 0xFFFF) + 1);
  }

  uint32_t PickAttributes(bool Volatile) {
    // At runtime nine picks in ten ignore Volatile and take the full set, since UEFI lets runtime
    // callers write only non-volatile variables with runtime access. The remainder exercises
    // refusals.
    if (model_.Phase() == ModelPhase::Runtime && !Chance(10)) return kNv | kBs | kRt;
    const uint32_t base = Volatile ? kBs : kNv | kBs;
    return Chance(50) ? base | kRt : base;
  }

  SetRequest MakeRequest() {
    SetRequest r;
    const size_t name = Below(kNames);
    r.Name = u"Var" + std::u16string(1, static_cast<char16_t>(u'A' + name));
    r.Guid = vendors_[Below(2)];
    const auto it = model_.State().find(ModelKey{r.Name, r.Guid});
    const bool exists = it != model_.State().end();
    const unsigned roll = static_cast<unsigned>(Below(100));
    const uint8_t seed = static_cast<uint8_t>(Below(256));
    if (roll < 15) {  // delete: attributes 0, or size 0 with its attributes
      // Data stays empty on this path, so an existing variable is deleted in either of the two
      // ways with equal chance.
      r.Attributes = exists && Chance(50) ? it->second.Attributes : 0;
      return r;
    }
    // An existing variable mostly keeps its attributes, so that the write can succeed; about 8 %
    // pick new ones, which may clash with the stored set.
    bool keep = exists && !Chance(8);
    uint32_t attrs = keep ? it->second.Attributes : PickAttributes(Below(100) < 15);
    // Rolls 15 to 29 turn the request into an append, whether or not the variable exists.
    if (roll < 30) attrs |= kAp;
    if (Chance(2)) attrs = static_cast<uint32_t>(Below(0x100));  // anything, rules decide
    r.Attributes = attrs;
    r.Data = Pattern(PickSize(), seed);
    // Volatile values stay small: the volatile store is 64 KiB.
    if ((attrs & kNv) == 0 && r.Data.size() > 2048) r.Data.resize(2048);
    return r;
  }

  GenerateOptions o_;
  std::mt19937_64 rng_;
  EFI_GUID vendors_[2];
  VariableModel model_;
};

bool Observe(CampaignTarget& T, ModelState* Out, std::string* Problem) {
  return ObserveVariables(T.Client(), Out, Problem);
}

}  // namespace

// Lists the variables and reads each one back. It returns false at the first key listed twice or
// not readable, with the reason in Problem; Out then holds only the entries read so far.
bool ObserveVariables(host::VariableClient& Client, ModelState* Out, std::string* Problem) {
  Out->clear();
  for (const host::VariableName& v : Client.ListVariables(4096)) {
    ModelKey key{v.Name, v.Vendor};
    if (Out->count(key) != 0) {
      *Problem = "enumeration lists " + DescribeKey(key) + " twice";
      return false;
    }
    const host::GetVariableReply reply = Client.GetVariable(v.Name, v.Vendor);
    if (reply.Status != EFI_SUCCESS) {
      std::ostringstream m;
      m << "enumerated " << DescribeKey(key) << " but GetVariable answers 0x" << std::hex
        << reply.Status;
      *Problem = m.str();
      return false;
    }
    (*Out)[key] = ModelValue{reply.Attributes, reply.Data};
  }
  return true;
}

namespace {

// The first pass reports variables that are missing or changed, the second those that only Seen
// has. Equal states give an empty string.
std::string Difference(const ModelState& Expected, const ModelState& Seen) {
  std::ostringstream m;
  for (const auto& [k, v] : Expected) {
    const auto it = Seen.find(k);
    if (it == Seen.end()) {
      m << "  missing " << DescribeKey(k) << "\n";
    } else if (!(it->second == v)) {
      m << "  " << DescribeKey(k) << ": expected attrs 0x" << std::hex << v.Attributes << std::dec
        << " " << v.Data.size() << " bytes, found attrs 0x" << std::hex << it->second.Attributes
        << std::dec << " " << it->second.Data.size() << " bytes\n";
    }
  }
  for (const auto& [k, v] : Seen) {
    if (Expected.count(k) == 0) m << "  unexpected " << DescribeKey(k) << "\n";
  }
  return m.str();
}

// Within the single-area window: every variable shows its value before or
// after the request, or is gone.
bool WithinRefillWindow(const ModelState& Before, const ModelState& After, const ModelState& Seen) {
  // Only the keys in Seen are checked, which is what lets a variable be gone. With a value of 1
  // before and 2 after, seeing 1, 2 or nothing passes, while seeing 3 fails.
  for (const auto& [k, v] : Seen) {
    const auto b = Before.find(k);
    const auto a = After.find(k);
    const bool fromBefore = b != Before.end() && b->second == v;
    const bool fromAfter = a != After.end() && a->second == v;
    if (!fromBefore && !fromAfter) return false;
  }
  return true;
}

std::string Describe(const CampaignOp& Op) {
  std::ostringstream m;
  switch (Op.Kind) {
    case OpKind::Reboot:
      return "reboot";
    case OpKind::ReadyToLock:
      return "ready-to-lock";
    case OpKind::ExitBootServices:
      return "exit-boot-services";
    case OpKind::Set:
      break;
  }
  m << "set " << DescribeKey(ModelKey{Op.Request.Name, Op.Request.Guid}) << " attrs 0x" << std::hex
    << Op.Request.Attributes << std::dec << " " << Op.Request.Data.size() << " bytes";
  if (Op.CutAfterBytes) m << ", power cut after " << *Op.CutAfterBytes << " bytes";
  return m.str();
}

// Collects each vendor GUID of the set requests once. The runner uses the list to tell the
// campaign's variables from those the driver writes itself.
std::vector<EFI_GUID> OwnVendors(const std::vector<CampaignOp>& Ops) {
  std::vector<EFI_GUID> out;
  for (const CampaignOp& op : Ops) {
    if (op.Kind != OpKind::Set) continue;
    bool known = false;
    for (const EFI_GUID& g : out) known |= std::memcmp(&g, &op.Request.Guid, sizeof(g)) == 0;
    if (!known) out.push_back(op.Request.Guid);
  }
  return out;
}

// Drives the target and model_ together. Its steps return nullopt while both agree and a
// description of the problem otherwise. The target and the counters are borrowed and must outlive
// the runner.
class Runner {
 public:
  // Own: the vendor GUIDs of the campaign's requests. Whatever the
  // lifecycle itself writes under other vendors (the MOR variables, the
  // Secure Boot phase variables) the model takes from what the driver
  // shows; the campaign's own variables must stay exactly the model's.
  Runner(CampaignTarget& T, CampaignCounters* C, std::vector<EFI_GUID> Own)
      : t_(T), c_(C), own_(std::move(Own)) {}

  // The reference is writable so that RunEveryByte can put a saved model back together with the
  // flash content it belongs to.
  VariableModel& Model() { return model_; }

  std::optional<std::string> Start() {
    t_.Reset();
    if (const EFI_STATUS s = t_.Boot(); s != EFI_SUCCESS) return Status("first boot", s);
    std::string problem;
    ModelState seen;
    if (!Observe(t_, &seen, &problem)) return problem;
    ModelState volatiles;
    // Volatile variables present after the first boot are handed to the model as its start-up set,
    // before the model's own reboot below.
    for (const auto& [k, v] : seen) {
      if ((v.Attributes & kNv) == 0) volatiles.emplace(k, v);
    }
    model_.SetStartupVolatiles(std::move(volatiles));
    model_.Reboot();
    // The image's own variables are what the model starts from.
    model_.SetState(seen);
    return std::nullopt;
  }

  // A fresh boot on the flash as it is; the model reboots too.
  std::optional<std::string> RebootNow() { return Reboot(); }

  std::optional<std::string> Step(const CampaignOp& Op) {
    ++c_->Operations;
    switch (Op.Kind) {
      case OpKind::Reboot:
        return Reboot();
      case OpKind::ReadyToLock:
        if (model_.Phase() == ModelPhase::Boot) {
          t_.ReadyToLock();
          model_.ReadyToLock();
          if (auto problem = AdoptLifecycleWrites()) return problem;
        }
        return Compare("after ready-to-lock");
      case OpKind::ExitBootServices:
        // A shrunk sequence may have lost its ready-to-lock step, so this case makes up for it
        // first. The model is then in the Locked phase and the next block carries on to runtime.
        if (model_.Phase() == ModelPhase::Boot) {
          t_.ReadyToLock();
          model_.ReadyToLock();
          if (auto problem = AdoptLifecycleWrites()) return problem;
        }
        if (model_.Phase() == ModelPhase::Locked) {
          t_.ExitBootServices();
          model_.ExitBootServices();
          if (auto problem = AdoptLifecycleWrites()) return problem;
        }
        return Compare("after exit-boot-services");
      case OpKind::Set:
        return Set(Op);
    }
    return std::nullopt;
  }

 private:
  static std::string Status(const char* What, EFI_STATUS S) {
    std::ostringstream m;
    m << What << " answered 0x" << std::hex << S;
    return m.str();
  }

  std::optional<std::string> Compare(const char* When) {
    // The violation counter is checked first, because a bad flash write is a failure even when the
    // variables still read back correctly.
    if (t_.Flash().BitSetViolations() != 0) return std::string("a flash write tried to set bits");
    ModelState seen;
    std::string problem;
    if (!Observe(t_, &seen, &problem)) return problem;
    // The expectation is what the model shows in the current phase, not its whole state, as the
    // driver hides variables without runtime access at runtime.
    const ModelState expected = model_.Visible();
    if (seen == expected) return std::nullopt;
    return std::string("variables differ from the model ") + When + ":\n" +
           Difference(expected, seen);
  }

  bool Own(const EFI_GUID& G) const {
    for (const EFI_GUID& o : own_) {
      if (std::memcmp(&o, &G, sizeof(G)) == 0) return true;
    }
    return false;
  }

  // What a store holds: the campaign's variables and every non-volatile
  // one; volatile variables of other vendors are state start-up derives
  // (SetupMode follows from the keys the store still holds).
  ModelState Stored(const ModelState& S) const {
    ModelState out;
    for (const auto& [k, v] : S) {
      if (Own(k.Guid) || (v.Attributes & kNv) != 0) out.emplace(k, v);
    }
    return out;
  }

  // The variables of other vendors as the driver now shows them.
  std::optional<std::string> AdoptLifecycleWrites() {
    ModelState seen;
    std::string problem;
    if (!Observe(t_, &seen, &problem)) return problem;
    ModelState next;
    // The campaign's own variables come from the model, not from the driver, so that a lost or
    // changed one still fails the following Compare. A foreign variable that is neither hidden nor
    // shown by the driver drops out of the model.
    for (const auto& [k, v] : model_.State()) {
      // Hidden at runtime is not gone: keep what the phase hides.
      const bool hidden = model_.Phase() == ModelPhase::Runtime && (v.Attributes & kRt) == 0;
      if (Own(k.Guid) || hidden) next.emplace(k, v);
    }
    for (const auto& [k, v] : seen) {
      if (!Own(k.Guid)) next[k] = v;
    }
    model_.SetState(std::move(next));
    return std::nullopt;
  }

  // The foreign volatile variables are adopted before Compare; otherwise values that start-up
  // derives afresh would be reported as differences.
  std::optional<std::string> Reboot() {
    ++c_->Reboots;
    if (const EFI_STATUS s = t_.Boot(); s != EFI_SUCCESS) return Status("reboot", s);
    model_.Reboot();
    if (auto problem = AdoptStartupVolatiles()) return problem;
    return Compare("after a reboot");
  }

  // Start-up derives volatile variables of other vendors from what the
  // store holds (SetupMode from the keys): the model takes them as shown.
  std::optional<std::string> AdoptStartupVolatiles() {
    ModelState seen;
    std::string problem;
    if (!Observe(t_, &seen, &problem)) return problem;
    ModelState next = Stored(model_.State());
    // Unlike AdoptLifecycleWrites, this takes only volatile foreign variables from the driver.
    // Non-volatile ones keep the model's value, so losing one across a reboot is still detected.
    for (const auto& [k, v] : seen) {
      if (!Own(k.Guid) && (v.Attributes & kNv) == 0) next[k] = v;
    }
    model_.SetState(std::move(next));
    return std::nullopt;
  }

  // Asks the model first, then sends the request and checks both the status and the resulting
  // variables.
  std::optional<std::string> Set(const CampaignOp& Op) {
    ModelState after;
    const EFI_STATUS predicted = model_.Predict(Op.Request, &after);
    if (predicted == EFI_SUCCESS &&
        VariableModel::NonVolatileBytes(after) > NvLimit(t_.AreaSize())) {
      // The model does not predict when the area is full, so a request that might not fit is
      // counted and never sent. The model stays as it was.
      ++c_->Skipped;
      return std::nullopt;
    }
    host::NorFlash& flash = t_.Flash();
    // The cut is armed right before the request, so its byte count covers this request's writes
    // and not earlier ones.
    if (Op.CutAfterBytes) flash.CutPowerAfterBytes(*Op.CutAfterBytes);
    const EFI_STATUS status = t_.Client().SetVariable(Op.Request.Name, Op.Request.Guid,
                                                      Op.Request.Attributes, Op.Request.Data);
    // Once the power is gone the returned status means nothing; only the next boot can show the
    // outcome.
    if (Op.CutAfterBytes && !flash.PoweredOn()) return AfterCut(after, predicted);
    // A cut that did not fire must be disarmed, or its remaining byte count would hit a later
    // request.
    flash.DisarmPowerCut();
    // kAnyFailure accepts whichever error the driver returns, but a success still counts as a
    // mismatch.
    const bool anyFailure = predicted == kAnyFailure && EFI_ERROR(status);
    if (status != predicted && !anyFailure) {
      std::ostringstream m;
      m << "SetVariable answered 0x" << std::hex << status << ", the model 0x" << predicted;
      return m.str();
    }
    if (status == EFI_SUCCESS) model_.SetState(after);
    // This comparison also runs after a refused request, which proves that the refusal changed
    // nothing.
    return Compare("after the request");
  }

  // The request was cut: the next boot shows the state before or after it.
  std::optional<std::string> AfterCut(const ModelState& After, EFI_STATUS Predicted) {
    ++c_->Cuts;
    ++c_->Reboots;
    if (const EFI_STATUS s = t_.Boot(); s != EFI_SUCCESS) return Status("boot after a cut", s);
    ModelState seen;
    std::string problem;
    if (!Observe(t_, &seen, &problem)) return problem;
    // Two candidates are built from copies of the model, one without the request and one with it,
    // and both are rebooted because the target was. If the model predicted a refusal, the two are
    // equal and only the old state is acceptable.
    VariableModel before = model_;
    before.Reboot();
    VariableModel after = model_;
    after.SetState(Predicted == EFI_SUCCESS ? After : model_.State());
    after.Reboot();
    // Stored removes the foreign volatile variables from both sides, since start-up may derive
    // them differently in the two outcomes.
    const ModelState stored = Stored(seen);
    if (stored == Stored(before.State()) || stored == Stored(after.State()) ||
        (t_.SingleArea() && WithinRefillWindow(before.State(), after.State(), stored))) {
      // The rebooted copy supplies the phase and seen supplies the variables, so the run continues
      // from whichever outcome the flash really holds, including variables lost in the single-area
      // window.
      model_ = before;
      model_.SetState(seen);
      return std::nullopt;
    }
    return "after a power cut the next boot shows neither the old nor the new state:\n"
           "old state differs by\n" +
           Difference(Stored(before.State()), stored) + "new state differs by\n" +
           Difference(Stored(after.State()), stored);
  }

  CampaignTarget& t_;
  CampaignCounters* c_;
  std::vector<EFI_GUID> own_;
  VariableModel model_;
};

}  // namespace

std::vector<CampaignOp> GenerateOps(const GenerateOptions& O) { return Generator(O).Run(); }

// With Keep, only the listed indices of Ops run, in that order. The Step returned is a position in
// Keep, while the message names the index in Ops: for Keep {2, 5, 9} and a failure at operation 5,
// Step is 1 and the message says step 5. A failed start reports Step 0.
std::optional<SequenceFailure> RunSequence(CampaignTarget& Target,
                                           const std::vector<CampaignOp>& Ops,
                                           const std::vector<size_t>* Keep,
                                           CampaignCounters* Counters) {
  CampaignCounters scratch;
  CampaignCounters* c = Counters != nullptr ? Counters : &scratch;
  ++c->Sequences;
  // The vendors come from all of Ops, not just the kept ones, so a shrunk run treats the same
  // variables as its own as the full run does.
  Runner runner(Target, c, OwnVendors(Ops));
  if (auto problem = runner.Start()) return SequenceFailure{0, *problem};
  const size_t n = Keep != nullptr ? Keep->size() : Ops.size();
  for (size_t i = 0; i < n; ++i) {
    const CampaignOp& op = Ops[Keep != nullptr ? (*Keep)[i] : i];
    if (auto problem = runner.Step(op)) {
      c->Erases += Target.Flash().Erases();
      return SequenceFailure{i, "step " + std::to_string(Keep != nullptr ? (*Keep)[i] : i) +
                                    " (" + Describe(op) + "): " + *problem};
    }
  }
  c->Erases += Target.Flash().Erases();
  return std::nullopt;
}

// Runs each request once without a cut to learn how many bytes it programs, then repeats it from
// the same starting point with a cut after 0, 1 and so on up to total - 1 bytes. A request that
// programs 100 bytes is thus cut 100 times. Only limits this to a single step and byte count.
std::optional<SequenceFailure> RunEveryByte(CampaignTarget& Target,
                                            const std::vector<CampaignOp>& Ops,
                                            CampaignCounters* Counters,
                                            std::optional<EveryByteCut> Only,
                                            const std::function<void(size_t, uint64_t)>& Progress) {
  CampaignCounters scratch;
  CampaignCounters* c = Counters != nullptr ? Counters : &scratch;
  ++c->Sequences;
  Runner runner(Target, c, OwnVendors(Ops));
  if (auto problem = runner.Start()) return SequenceFailure{0, *problem};
  host::NorFlash& flash = Target.Flash();
  auto content = [&] { return std::vector<UINT8>(flash.Content().begin(), flash.Content().end()); };
  auto fail = [&](size_t I, std::optional<uint64_t> K, const std::string& Problem) {
    std::string where = "step " + std::to_string(I);
    if (K) where += ", power cut after " + std::to_string(*K) + " bytes";
    return SequenceFailure{I, where + " (" + Describe(Ops[I]) + "): " + Problem};
  };
  for (size_t i = 0; i < Ops.size(); ++i) {
    CampaignOp op = Ops[i];
    // Cuts the generator placed are dropped, as this function chooses its own.
    op.CutAfterBytes.reset();
    if (op.Kind != OpKind::Set || (Only && Only->Step != i)) {
      if (auto problem = runner.Step(op)) return fail(i, std::nullopt, *problem);
      continue;
    }
    // Every cut of the request starts from the same fresh boot.
    if (auto problem = runner.RebootNow()) return fail(i, std::nullopt, *problem);
    // The snapshot follows the reboot, so it includes whatever start-up wrote, and it matches the
    // model saved next.
    const std::vector<UINT8> before = content();
    const VariableModel modelBefore = runner.Model();
    const uint64_t programmed = flash.ProgrammedBytes();
    if (auto problem = runner.Step(op)) return fail(i, std::nullopt, *problem);
    const uint64_t total = flash.ProgrammedBytes() - programmed;
    const std::vector<UINT8> after = content();
    const VariableModel modelAfter = runner.Model();
    for (uint64_t k = 0; k < total; ++k) {
      if (Only && Only->Bytes != k) continue;
      flash.Place(0, before);
      // The driver has to boot again after the flash is replaced, since it was running on the
      // content left by the previous cut. The saved model also dates from just after a boot.
      if (Target.Boot() != EFI_SUCCESS) return fail(i, k, "the boot before the cut failed");
      runner.Model() = modelBefore;
      CampaignOp cut = op;
      cut.CutAfterBytes = k;
      if (auto problem = runner.Step(cut)) return fail(i, k, *problem);
    }
    if (Progress) Progress(i, total);
    // The flash still holds the result of the last cut here. The uncut outcome is put back with
    // its model, and the reboot makes the driver run on it before the next operation.
    flash.Place(0, after);
    runner.Model() = modelAfter;
    if (auto problem = runner.RebootNow()) return fail(i, std::nullopt, *problem);
  }
  return std::nullopt;
}

// Tries to remove runs of operations, half the list at first and then ever smaller ones down to
// single operations: 8 operations give chunks of 4, 2 and 1. A removal stays if the rest still
// fails in any way, not necessarily with the original message. Budget bounds the number of trial
// runs; the final run below is not charged to it.
std::vector<size_t> ShrinkFailure(CampaignTarget& Target, const std::vector<CampaignOp>& Ops,
                                  size_t FailedStep, size_t Budget) {
  std::vector<size_t> keep;
  for (size_t i = 0; i <= FailedStep && i < Ops.size(); ++i) keep.push_back(i);
  auto fails = [&](const std::vector<size_t>& k) {
    // With the budget used up, a trial counts as passing, so nothing more is removed without
    // proof.
    if (Budget == 0) return false;
    --Budget;
    return RunSequence(Target, Ops, &k, nullptr).has_value();
  };
  for (size_t chunk = std::max<size_t>(keep.size() / 2, 1); chunk >= 1 && Budget > 0;
       chunk /= 2) {
    for (size_t at = 0; at < keep.size() && Budget > 0;) {
      std::vector<size_t> trial(keep.begin(), keep.begin() + at);
      trial.insert(trial.end(), keep.begin() + std::min(keep.size(), at + chunk), keep.end());
      if (!trial.empty() && trial.size() < keep.size() && fails(trial)) {
        // The position stays where it is after a removal, because the operations behind the
        // removed chunk have moved up into its place.
        keep = trial;
      } else {
        at += chunk;
      }
    }
    if (chunk == 1) break;
  }
  // A run that fails earlier than its last operation needs no later ones.
  if (auto f = RunSequence(Target, Ops, &keep, nullptr)) keep.resize(f->Step + 1);
  return keep;
}

// Gives, for example, 7/200/cuts@3,8 for seed 7, 200 operations with cuts, and only operations 3
// and 8 kept. Vendor, area size and phases are not part of the id, so a replay must be given the
// same ones.
std::string ReplayId(const GenerateOptions& O, const std::vector<size_t>* Keep) {
  std::ostringstream id;
  id << O.Seed << "/" << O.Count << "/" << (O.Cuts ? "cuts" : "nocuts");
  if (Keep != nullptr) {
    id << "@";
    for (size_t i = 0; i < Keep->size(); ++i) id << (i ? "," : "") << (*Keep)[i];
  }
  return id.str();
}

// Reads what ReplayId writes and leaves the other options as the caller set them. A false return
// can come after the outputs were already changed, so they count only on true.
bool ParseReplayId(const std::string& Id, GenerateOptions* O, std::vector<size_t>* Keep,
                   bool* HasKeep) {
  const size_t at = Id.find('@');
  const std::string head = Id.substr(0, at);
  unsigned long long seed = 0, count = 0;
  char cuts[8] = {};
  // The width of 7 leaves room for the terminator in cuts; longer words are truncated and then
  // fail the comparison below.
  if (std::sscanf(head.c_str(), "%llu/%llu/%7s", &seed, &count, cuts) != 3) return false;
  const std::string c = cuts;
  if (c != "cuts" && c != "nocuts") return false;
  O->Seed = seed;
  O->Count = count;
  O->Cuts = c == "cuts";
  Keep->clear();
  *HasKeep = at != std::string::npos;
  if (*HasKeep) {
    std::stringstream list(Id.substr(at + 1));
    std::string item;
    while (std::getline(list, item, ',')) {
      // Checking for digits first refuses signs and blanks, which std::stoul would accept, as well
      // as empty items such as the one in 3,,8.
      if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return false;
      const size_t index = std::stoul(item);
      // RunSequence indexes Ops with these values unchecked, and the generator makes exactly count
      // operations.
      if (index >= count) return false;
      Keep->push_back(index);
    }
  }
  return true;
}

// Counters must not be null here, unlike in RunSequence. The shrinking and the run after it pass
// no counters, so the totals cover only the original run.
bool RunCampaignSequence(CampaignTarget& Target, const GenerateOptions& O,
                         CampaignCounters* Counters,
                         const std::function<void(const std::string&)>& Report) {
  const std::vector<CampaignOp> ops = GenerateOps(O);
  const auto failure = RunSequence(Target, ops, nullptr, Counters);
  if (!failure) return true;
  ++Counters->Failures;
  const std::vector<size_t> keep = ShrinkFailure(Target, ops, failure->Step);
  // The shrunk sequence runs once more to get its own message, which can differ from that of the
  // first failure.
  const auto shrunk = RunSequence(Target, ops, &keep, nullptr);
  std::ostringstream m;
  m << "seed " << O.Seed << ", step " << failure->Step << ": " << failure->Message
    << "\nshrunk to " << keep.size() << " operations, replay id " << ReplayId(O, &keep);
  if (shrunk) m << "\nshrunk run: " << shrunk->Message;
  Report(m.str());
  return false;
}

}  // namespace nvar::campaign
