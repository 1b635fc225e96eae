#include "tools/load_option.h"

#include <cstring>

extern "C" {
#include <efiboot.h>
#include <efivar.h>
}

#include "tools/text_codec.h"
#include "tools/tool_error.h"

namespace nvar::tool {
namespace {

// Device paths this tool builds: a hard-drive node, a file node with a path
// of at most a few hundred characters, the end node.
constexpr size_t kMaxDevicePath = 4096;
constexpr size_t kMaxLoaderPath = 1024;

std::string Ucs2BytesToUtf8(const uint8_t* Bytes, size_t Units) {
  std::u16string s;
  for (size_t i = 0; i < Units; ++i) s.push_back(static_cast<char16_t>(Bytes[2 * i] | Bytes[2 * i + 1] << 8));
  return Ucs2ToUtf8(s);
}

}  // namespace

std::optional<LoadOptionView> ParseLoadOption(const std::vector<uint8_t>& Bytes) {
  std::vector<uint8_t> copy = Bytes;  // libefiboot takes non-const pointers
  auto* opt = reinterpret_cast<efi_load_option*>(copy.data());
  if (copy.size() < 6 || !efi_loadopt_is_valid(opt, copy.size())) return std::nullopt;
  LoadOptionView v;
  v.Attributes = efi_loadopt_attrs(opt);
  // The description is UCS-2 from byte 6 to its terminator, which the
  // validity check found inside the option.
  size_t units = 0;
  while (6 + 2 * units + 1 < copy.size() && (copy[6 + 2 * units] | copy[7 + 2 * units]) != 0) ++units;
  v.Description = Ucs2BytesToUtf8(copy.data() + 6, units);
  const uint16_t pathLength = efi_loadopt_pathlen(opt, static_cast<ssize_t>(copy.size()));
  efidp dp = efi_loadopt_path(opt, static_cast<ssize_t>(copy.size()));
  if (dp != nullptr && pathLength > 0) {
    const ssize_t need = efidp_format_device_path(nullptr, 0, dp, pathLength);
    if (need < 0) return std::nullopt;
    std::string text(static_cast<size_t>(need) + 1, '\0');
    if (efidp_format_device_path(text.data(), text.size(), dp, pathLength) < 0) return std::nullopt;
    text.resize(std::strlen(text.c_str()));
    v.DevicePathText = text;
  }
  unsigned char* data = nullptr;
  size_t dataLength = 0;
  if (efi_loadopt_optional_data(opt, copy.size(), &data, &dataLength) == 0 && data != nullptr) {
    v.OptionalData.assign(data, data + dataLength);
  }
  return v;
}

std::vector<uint8_t> BuildLoadOption(uint32_t Attributes, const std::string& Description,
                                     const std::string& Loader, const std::optional<PartitionSpec>& Partition,
                                     const std::string& Arguments) {
  if (Description.empty()) throw UsageError("--label: a boot entry needs a description");
  if (!Utf8ToUcs2(Description)) throw UsageError("--label: not UTF-8 of characters from U+0001 to U+FFFF");
  if (Loader.empty() || Loader.size() > kMaxLoaderPath || !Utf8ToUcs2(Loader)) {
    throw UsageError("--loader: give the loader's path on its partition, such as \\EFI\\debian\\shimx64.efi");
  }
  std::vector<uint8_t> dp(kMaxDevicePath);
  size_t used = 0;
  if (Partition) {
    if (Partition->Number == 0 || Partition->SizeLba == 0) {
      throw UsageError("--partition and --part-size: a partition number from 1 and a size above 0");
    }
    uint8_t signature[16];
    std::memcpy(signature, &Partition->DiskGuid, sizeof signature);
    const ssize_t n = efidp_make_hd(dp.data(), static_cast<ssize_t>(dp.size()), Partition->Number,
                                    Partition->StartLba, Partition->SizeLba, signature, EFIDP_HD_FORMAT_GPT,
                                    EFIDP_HD_SIGNATURE_GUID);
    if (n < 0) throw UsageError("the partition cannot be encoded as a device-path node");
    used += static_cast<size_t>(n);
  }
  std::string loader = Loader;
  const ssize_t f = efidp_make_file(dp.data() + used, static_cast<ssize_t>(dp.size() - used), loader.data());
  if (f < 0) throw UsageError("--loader: the path cannot be encoded as a device-path node");
  used += static_cast<size_t>(f);
  const ssize_t e = efidp_make_end_entire(dp.data() + used, static_cast<ssize_t>(dp.size() - used));
  if (e < 0) throw UsageError("the device path cannot be ended");
  used += static_cast<size_t>(e);

  std::vector<uint8_t> args;
  if (!Arguments.empty()) {
    const auto units = Utf8ToUcs2(Arguments);
    if (!units) throw UsageError("--args: not UTF-8 of characters from U+0001 to U+FFFF");
    for (char16_t u : *units) {
      args.push_back(static_cast<uint8_t>(u));
      args.push_back(static_cast<uint8_t>(u >> 8));
    }
    args.push_back(0);
    args.push_back(0);
  }
  std::string label = Description;
  auto* desc = reinterpret_cast<unsigned char*>(label.data());
  const ssize_t size = efi_loadopt_create(nullptr, 0, Attributes, reinterpret_cast<efidp>(dp.data()),
                                          static_cast<ssize_t>(used), desc, args.empty() ? nullptr : args.data(),
                                          args.size());
  if (size <= 0) throw UsageError("the boot entry cannot be encoded as a load option");
  std::vector<uint8_t> out(static_cast<size_t>(size));
  if (efi_loadopt_create(out.data(), size, Attributes, reinterpret_cast<efidp>(dp.data()),
                         static_cast<ssize_t>(used), desc, args.empty() ? nullptr : args.data(),
                         args.size()) != size) {
    throw UsageError("the boot entry cannot be encoded as a load option");
  }
  return out;
}

std::string OptionalDataText(const std::vector<uint8_t>& Data) {
  if (Data.size() >= 2 && Data.size() % 2 == 0 && Data[Data.size() - 1] == 0 && Data[Data.size() - 2] == 0) {
    bool text = true;
    for (size_t i = 0; i + 2 < Data.size(); i += 2) {
      const uint16_t u = static_cast<uint16_t>(Data[i] | Data[i + 1] << 8);
      if (u < 0x20 || u == 0x7F) text = false;
    }
    if (text) return Ucs2BytesToUtf8(Data.data(), Data.size() / 2 - 1);
  }
  return ToHex(Data);
}

}  // namespace nvar::tool
