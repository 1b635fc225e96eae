#include "tools/image/image_session.h"

#include <cstring>
#include <iostream>
#include <filesystem>
#include <array>
#include <cstdio>
#include <optional>

#include "support/little_endian.h"
#include "tools/image/file_io.h"
#include "tools/image/store_view.h"
#include "tools/image/variable_names.h"
#include "tools/image/write_guard.h"
#include "tools/text/status_names.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

std::string AreaSummary(const ImageLayout& layout) {
  std::string out;
  for (const StoreAreaInfo& a : layout.Areas) {
    if (!out.empty()) out += ", ";
    char text[64];
    std::snprintf(text, sizeof text, "offset 0x%zx: ", a.Offset);
    out += text + AreaStateName(a.State);
  }
  return out;
}

// The file's bytes, read under its lock, and the areas found in them.
void ReadAndScan(LoadedImage& Image) {
  Image.Bytes = ReadImageBytes(Image.Lock->Fd(), Image.Path);
  try {
    Image.Layout = ScanImage(Image.Bytes);
  } catch (const ToolError& e) {
    throw ImageError(Image.Path + ": " + e.what());
  }
}

// The driver is handed the areas as they were found: a length recovered
// from the other area's header is what that header says in the session.
void HandOverRecoveredLength(LoadedImage& Image) {
  Image.Repaired = Image.Layout.Damage && Image.Layout.Damage->Recovered;
  if (Image.Repaired) RepairRecoveredHeader(Image.Bytes, Image.Layout);
}

}  // namespace

LoadedImage LoadImage(const std::string& Path, bool AllowFormat, LockMode Mode, bool Force) {
  LoadedImage image;
  image.Path = Path;
  std::error_code ec;
  if (std::filesystem::is_directory(Path, ec)) throw ImageError(Path + ": is a directory");
  image.Lock = std::make_shared<ImageLock>(ImageLock::Acquire(Path, Mode));
  ReadAndScan(image);
  if (!image.Layout.HasUsableCopy() && !AllowFormat) {
    throw ImageError(Path + ": no store area holds a usable copy (" + AreaSummary(image.Layout) +
                     "); the file was left untouched. --format lets the driver format the "
                     "store areas, which discards their content");
  }
  if (Mode == LockMode::Exclusive) {
    RefuseUnsafeWrite(Path, image.Bytes, image.Layout, WriteChoices{AllowFormat, Force});
  } else {
    WarnHeaderDamage(Path, image.Layout, std::cerr);
  }
  HandOverRecoveredLength(image);
  return image;
}

void RereadImage(LoadedImage& Image) {
  ReadAndScan(Image);
  HandOverRecoveredLength(Image);
}

ToolError DriverError(const std::string& What, EFI_STATUS Status) {
  return ToolError(kExitDriverError, What + ": " + EfiStatusName(Status));
}

namespace {

std::unique_ptr<DriverSession> Started(std::unique_ptr<DriverSession> Session, const LoadedImage& Image) {
  if (EFI_ERROR(Session->BootStatus())) {
    throw DriverError(Image.Path + ": the driver did not start", Session->BootStatus());
  }
  return Session;
}

}  // namespace

std::unique_ptr<DriverSession> BootDriver(const LoadedImage& Image, Phase P) {
  return Started(std::make_unique<DriverSession>(Image.Bytes, Image.Layout, P), Image);
}

std::unique_ptr<DriverSession> BootDriverReadOnly(LoadedImage& Image, Phase P) {
  return Started(std::make_unique<DriverSession>(std::move(Image.Bytes), Image.Layout, P), Image);
}

VariableListing ReadAllVariables(DriverSession& Session, const LoadedImage& Image) {
  const std::span<const uint8_t> flash = Session.FlashView();
  VariableListing out;
  try {
    // Read in place: the reading services never program the flash part,
    // so its bytes stay as they are while the session lives.
    out.View = std::make_shared<const StoreView>(StoreView::InPlace{}, flash, ScanImage(flash));
  } catch (const ToolError&) {
    // Without a readable store the authentication details stay unknown.
  }
  const StoreView* view = out.View.get();
  std::u16string name;
  EFI_GUID guid{};
  // Enumeration ends at EFI_NOT_FOUND; a driver that kept answering would be
  // stopped at kMaxEnumeratedVariables rather than loop forever.
  for (size_t n = 0; n < kMaxEnumeratedVariables; ++n) {
    const EFI_STATUS s = Session.GetNextVariableName(&name, &guid);
    if (s == EFI_NOT_FOUND) return out;
    if (EFI_ERROR(s)) throw DriverError(Image.Path + ": GetNextVariableName", s);
    VariableEntry v;
    v.Name = name;
    v.Guid = guid;
    // The view knows how large the value is stored: the request carries
    // that much room instead of the common 4 KiB.
    const std::optional<size_t> room =
        view != nullptr ? std::optional<size_t>(view->DataSizeHint(name, guid)) : std::nullopt;
    const EFI_STATUS g = Session.GetVariable(name, guid, &v.Attributes, &v.Data, room);
    if (EFI_ERROR(g)) {
      v.Attributes = 0;
      v.Data.clear();
      out.Unreadable.push_back({std::move(v), g});
      continue;
    }
    if (view) {
      if (const auto auth = view->AuthOf(name, guid)) {
        v.TimeValue = LoadLe64(auth->TimeValue);
        std::array<uint8_t, 32> d{};
        std::memcpy(d.data(), auth->KeyDigest, d.size());
        v.Digest = d;
      }
    }
    out.Variables.push_back(std::move(v));
  }
  throw DriverError(Image.Path + ": GetNextVariableName does not end", EFI_ABORTED);
}

void SaveImage(const LoadedImage& Image, const DriverSession& Session) {
  const std::vector<uint8_t> flash = Session.FlashContent();
  // A write that changed nothing in flash leaves the file as it is.
  if (flash == Image.Bytes && !Image.Repaired) return;
  AtomicWrite how;
  how.Lock = Image.Lock.get();
  how.FollowLink = true;
  WriteFileAtomically(Image.Path, flash, how);
}

}  // namespace nvar::tool
