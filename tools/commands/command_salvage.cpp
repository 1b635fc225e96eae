// nvar salvage IMAGE OUT: a fresh image holding every variable that the
// records of IMAGE's current store area still hold, found by their
// signature rather than by the store walk, so that variables behind a
// damaged record are recovered too. IMAGE is only read. OUT keeps IMAGE's
// layout (areas, built-in defaults): its current area holds one record per
// recovered variable (the newest valid value of each name and GUID), the
// backup area is empty.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "nvar/variable_attributes.h"
#include "tools/commands/commands.h"
#include "tools/image/file_io.h"
#include "tools/image/flash_volume_format.h"
#include "tools/image/image_session.h"
#include "tools/image/records_by_signature.h"
#include "tools/image/store_image_builder.h"
#include "tools/text/guid_alias.h"
#include "tools/text/status_names.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

std::string Describe(const VariableEntry& V) { return "\"" + Ucs2ToUtf8(V.Name) + "\" " + GuidText(V.Guid); }

// Image with its current area rebuilt to hold Variables and its backup area
// empty.
std::vector<uint8_t> FreshImage(const LoadedImage& Image, const std::vector<VariableEntry>& Variables) {
  std::vector<uint8_t> out = Image.Bytes;
  const ImageLayout& layout = Image.Layout;
  const StoreAreaInfo& current = layout.Areas[layout.CurrentArea()];
  const auto begin = out.begin() + static_cast<std::ptrdiff_t>(current.Offset);
  std::vector<uint8_t> store(begin, begin + static_cast<std::ptrdiff_t>(current.Size));
  const UINT32 recordsOffset = StoreRecordsOffset(store.data(), store.size());
  if (recordsOffset == 0) throw ImageError(Image.Path + ": the current store area has no usable volume header");
  std::fill(store.begin() + recordsOffset, store.end(), 0xFF);
  store[recordsOffset - kFileHeaderSize + kFfsStateOffset] = kStoredStateInUse;
  const AppendFailure f = AppendVariables(store, recordsOffset, Variables);
  if (EFI_ERROR(f.Status)) {
    throw DriverError("salvage: \"" + f.Name + "\" does not fit into a fresh store (nothing was written)", f.Status);
  }
  std::copy(store.begin(), store.end(), begin);
  for (const StoreAreaInfo& a : layout.Areas) {
    if (a.Offset == current.Offset) continue;
    const std::vector<uint8_t> empty = BuildStoreArea(a.Size, kStoredStateNone);
    std::copy(empty.begin(), empty.end(), out.begin() + static_cast<std::ptrdiff_t>(a.Offset));
  }
  return out;
}

}  // namespace

int RunSalvage(const SalvageOptions& O) {
  RefuseOutputOverImage(O.Out, O.Image);
  std::error_code ec;
  if (!O.Force && std::filesystem::exists(O.Out, ec)) {
    throw UsageError(O.Out + ": exists; --force replaces it");
  }
  // Only read: an image whose areas hold no usable copy may still hold
  // records.
  const LoadedImage image = LoadImage(O.Image, true, LockMode::Shared);
  const StoreView view(image.Bytes, image.Layout);
  const RecordsBySignature found = FindRecordsBySignature(view);

  std::vector<VariableEntry> kept;
  std::vector<std::string> lost;
  for (const FoundVariable& v : found.Variables) {
    if (v.Variable.Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) {
      lost.push_back(Describe(v.Variable) + ": count-based authenticated (AW), which the store cannot hold");
      continue;
    }
    kept.push_back(v.Variable);
  }
  for (const UnrecoveredRecord& r : found.Unrecovered) {
    char at[32];
    std::snprintf(at, sizeof at, "record at 0x%zx: ", r.Offset);
    lost.push_back(at + r.What);
  }
  const std::vector<uint8_t> fresh = FreshImage(image, kept);

  // The driver must read back every recovered variable from the new image.
  DriverSession session(fresh, ScanImage(fresh), Phase::Boot);
  if (EFI_ERROR(session.BootStatus())) {
    throw DriverError("salvage: the driver did not start on the new image (nothing was written)", session.BootStatus());
  }
  for (const VariableEntry& v : kept) {
    std::vector<uint8_t> data;
    const EFI_STATUS s = session.GetVariable(v.Name, v.Guid, nullptr, &data);
    if (EFI_ERROR(s) || data != v.Data) {
      throw DriverError("salvage: " + Describe(v) + " does not read back from the new image (nothing was written)",
                        EFI_ERROR(s) ? s : EFI_VOLUME_CORRUPTED);
    }
  }
  AtomicWrite how;
  how.NeverReplace = !O.Force;
  WriteFileAtomically(O.Out, fresh, how);

  std::cout << "recovered " << kept.size() << " variables into " << O.Out << ":\n";
  for (const VariableEntry& v : kept) std::cout << "  " << Describe(v) << "\n";
  if (!lost.empty()) {
    std::cout << "could not recover " << lost.size() << ":\n";
    for (const std::string& l : lost) std::cout << "  " << l << "\n";
  }
  return kExitOk;
}

}  // namespace nvar::tool
