// nvar powercut: the driver-against-model campaign of random requests and
// power cuts at random programmed bytes, run on a copy of the user's image.
// The image file is read once and never written.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "host/campaign/campaign_sequence.h"
#include "tools/commands/commands.h"
#include "tools/image/file_io.h"
#include "tools/image/image_campaign_target.h"
#include "tools/image/image_scan.h"

namespace nvar::tool {
namespace {

// The vendor of the campaign's own variables ("nvar" "pc" "ut" "campaign"),
// so that the image's variables are only ever read and carried along.
constexpr EFI_GUID kCampaignVendor = {
    0x6E766172, 0x7063, 0x7574, {0x63, 0x61, 0x6D, 0x70, 0x61, 0x69, 0x67, 0x6E}};
constexpr size_t kSequenceOps = 100;

struct EveryByteReplay {
  campaign::GenerateOptions Options;
  campaign::EveryByteCut Cut;
};

// "SEED/COUNT/every@STEP:BYTES"
std::optional<EveryByteReplay> ParseEveryByteReplay(const std::string& Id) {
  unsigned long long seed = 0, count = 0, step = 0, bytes = 0;
  char tail = 0;
  if (std::sscanf(Id.c_str(), "%llu/%llu/every@%llu:%llu%c", &seed, &count, &step, &bytes,
                  &tail) != 4 || step >= count) {
    return std::nullopt;
  }
  EveryByteReplay r;
  r.Options.Seed = seed;
  r.Options.Count = count;
  r.Cut = {static_cast<size_t>(step), bytes};
  return r;
}

void Summary(const campaign::CampaignCounters& C) {
  std::cout << "powercut: " << C.Sequences << " sequences, " << C.Operations << " operations ("
            << C.Skipped << " skipped as too large for the store), " << C.Cuts << " power cuts, "
            << C.Reboots << " reboots, " << C.Failures << " failures\n";
}

}  // namespace

int RunPowercut(const PowercutOptions& O) {
  std::vector<uint8_t> bytes;
  {
    const ImageLock lock = ImageLock::Acquire(O.Image, LockMode::Shared);
    bytes = ReadImageBytes(lock.Fd(), O.Image);
  }
  ImageLayout layout;
  try {
    layout = ScanImage(bytes);
  } catch (const ToolError& e) {
    throw ImageError(O.Image + ": " + e.what());
  }
  if (!layout.HasUsableCopy()) {
    throw ImageError(O.Image + ": no store area holds a usable copy");
  }
  ImageCampaignTarget target(bytes, layout);
  campaign::CampaignCounters counters;
  campaign::GenerateOptions base;
  base.AreaSize = layout.AreaSize;
  base.Vendor = kCampaignVendor;
  base.Cuts = true;
  bool failed = false;
  auto report = [&](const std::string& m) {
    failed = true;
    std::cout << "FAILURE " << m << "\n";
  };

  if (!O.Replay.empty()) {
    if (auto every = ParseEveryByteReplay(O.Replay)) {
      every->Options.AreaSize = base.AreaSize;
      every->Options.Vendor = base.Vendor;
      every->Options.Cuts = false;
      const auto ops = campaign::GenerateOps(every->Options);
      if (auto f = campaign::RunEveryByte(target, ops, &counters, every->Cut)) report(f->Message);
    } else {
      campaign::GenerateOptions o = base;
      std::vector<size_t> keep;
      bool hasKeep = false;
      if (!campaign::ParseReplayId(O.Replay, &o, &keep, &hasKeep)) {
        throw UsageError("--replay: not a replay id (SEED/COUNT/cuts[@I,J,...] or "
                         "SEED/COUNT/every@STEP:BYTES)");
      }
      const auto ops = campaign::GenerateOps(o);
      if (auto f = campaign::RunSequence(target, ops, hasKeep ? &keep : nullptr, &counters)) {
        report(f->Message);
      }
    }
    counters.Failures = failed ? 1 : 0;
    Summary(counters);
    return failed ? kExitDriverError : kExitOk;
  }

  if (O.EveryByte) {
    campaign::GenerateOptions o = base;
    o.Seed = O.Seed;
    o.Count = O.Ops;
    o.Cuts = false;
    const auto ops = campaign::GenerateOps(o);
    auto progress = [&](size_t step, uint64_t programmed) {
      std::cout << "request " << step + 1 << "/" << ops.size() << ": cut after each of its "
                << programmed << " bytes\n"
                << std::flush;
    };
    if (auto f = campaign::RunEveryByte(target, ops, &counters, std::nullopt, progress)) {
      ++counters.Failures;
      std::ostringstream id;
      id << o.Seed << "/" << o.Count << "/every@" << f->Step << ":";
      report(f->Message + "\nreplay: nvar powercut IMAGE --replay " + id.str() + "BYTES" +
             " (BYTES as in the message)");
    }
    Summary(counters);
    return failed ? kExitDriverError : kExitOk;
  }

  size_t done = 0;
  for (uint64_t seed = O.Seed; done < O.Ops; ++seed) {
    campaign::GenerateOptions o = base;
    o.Seed = seed;
    o.Count = std::min(kSequenceOps, O.Ops - done);
    const uint64_t cuts = counters.Cuts;
    campaign::RunCampaignSequence(target, o, &counters, report);
    done += o.Count;
    std::cout << "sequence " << counters.Sequences << " (seed " << seed << "): " << done << "/"
              << O.Ops << " operations, " << counters.Cuts - cuts << " cuts\n"
              << std::flush;
  }
  Summary(counters);
  return failed ? kExitDriverError : kExitOk;
}

}  // namespace nvar::tool
