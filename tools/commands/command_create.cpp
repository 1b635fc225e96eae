// nvar create: a new flash image with an empty store (main and, unless
// --single-area, backup area) and, with --defaults, the built-in defaults
// file in a volume of its own.
#include <filesystem>
#include <iostream>

#include "tools/cli/command_arguments.h"
#include "tools/commands/commands.h"
#include "tools/secureboot/factory_state.h"
#include "tools/image/file_io.h"
#include "tools/image/flash_volume_format.h"
#include "tools/image/store_image_builder.h"
#include "tools/formats/variable_json.h"

namespace nvar::tool {

int RunCreate(const CreateOptions& O) {
  const size_t size = O.Size.empty() ? kDefaultAreaSize : ParseSizeArgument(O.Size);
  if (size % kVolumeBlockSize != 0 || size < kMinAreaSize || size > kMaxAreaSize) {
    throw UsageError("--size: the store size must be a multiple of 4096 from 8 KiB to 8 MiB");
  }
  std::error_code ec;
  if (!O.Force && std::filesystem::exists(O.Image, ec)) {
    throw UsageError(O.Image + ": exists already; nvar create never replaces an image unless --force is given");
  }
  std::vector<uint8_t> defaultsVolume;
  size_t defaultsCount = 0;
  if (!O.Defaults.empty()) {
    const auto defaults = VariablesFromJsonFile(O.Defaults);
    const std::string problems = StoreImageProblems(defaults);
    if (!problems.empty()) throw UsageError(O.Defaults + ": refused as defaults:" + problems);
    defaultsCount = defaults.size();
    defaultsVolume = BuildDefaultsVolume(BuildDefaultsImage(defaults));
  }

  std::vector<uint8_t> image = BuildStoreArea(size, kStoredStateInUse);
  const AppendFailure provisioned =
      AppendVariables(image, kVolumeHeaderSize + kFileHeaderSize, FactorySecureBootState());
  if (EFI_ERROR(provisioned.Status)) {
    throw UsageError("--size: the store cannot hold the factory Secure Boot state");
  }
  if (!O.SingleArea) {
    const auto backup = BuildStoreArea(size, kStoredStateNone);
    image.insert(image.end(), backup.begin(), backup.end());
  }
  image.insert(image.end(), defaultsVolume.begin(), defaultsVolume.end());
  // Another command may be using an image that --force replaces: wait for
  // it. Without --force a file that appeared meanwhile is not replaced.
  bool exists = false;
  ImageLock lock = ImageLock::AcquireIfExists(O.Image, LockMode::Exclusive, &exists);
  AtomicWrite how;
  how.NeverReplace = !O.Force;
  how.FollowLink = true;
  if (exists) how.Lock = &lock;
  WriteFileAtomically(O.Image, image, how);

  std::cout << O.Image << ": " << image.size() << " bytes, store of " << size << " bytes in "
            << (O.SingleArea ? "one area" : "a main and a backup area");
  if (!O.Defaults.empty()) std::cout << ", built-in defaults with " << defaultsCount << " variables";
  std::cout << "\n";
  return kExitOk;
}

}  // namespace nvar::tool
