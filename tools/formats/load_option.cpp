#include "tools/formats/load_option.h"

#include <algorithm>
#include <cstring>

#include "support/little_endian.h"
#include "tools/formats/efiboot_functions.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

// Device paths this tool builds: a hard-drive node, a file node with a path
// of at most a few hundred characters, the end node.
constexpr size_t kMaxDevicePath = 4096;
constexpr size_t kMaxLoaderPath = 1024;

// libefiboot's own checks read past the end of some malformed options, so
// its functions only ever see options whose structure was checked here:
// the description's terminator inside the option, a device-path list of
// FilePathListLength bytes inside it, made of nodes of at least 4 bytes
// that stay inside the list and end with an End Entire node exactly at its
// end. Returns the description's size in bytes (terminator included), 0
// when malformed.
size_t CheckedDescriptionSize(const std::vector<uint8_t>& b) {
  constexpr size_t kHead = 6;  // Attributes u32, FilePathListLength u16
  if (b.size() < kHead + 2) return 0;
  const size_t pathLength = LoadLe16(b.data() + 4);
  size_t desc = 0;
  for (size_t at = kHead;; at += 2) {
    if (at + 2 > b.size()) return 0;
    if ((b[at] | b[at + 1]) == 0) {
      desc = at + 2 - kHead;
      break;
    }
  }
  const size_t start = kHead + desc;
  if (pathLength < 4 || pathLength > b.size() - start) return 0;
  for (size_t at = start; at < start + pathLength;) {
    if (start + pathLength - at < 4) return 0;
    const uint8_t type = b[at];
    const uint8_t subtype = b[at + 1];
    const size_t length = LoadLe16(b.data() + at + 2);
    if (length < 4 || length > start + pathLength - at) return 0;
    at += length;
    if (type == 0x7F && subtype == 0xFF) return at == start + pathLength ? desc : 0;
  }
  return 0;
}

// Room behind the copy handed to libefivar's device-path printer: a name
// it scans for its terminator ends in these zeros at the latest.
constexpr size_t kReadSlack = 1024;

// libefivar prints a node by the fields its type has and trusts the node's
// length to hold them. Only paths whose every node is of a type listed
// here, at least as long as that type's fixed fields, go to it; others are
// shown as hex. (Types and sizes of the UEFI device-path nodes.)
struct NodeMinimum {
  uint8_t Type;
  uint8_t Subtype;
  uint16_t Length;
};
constexpr NodeMinimum kPrintableNodes[] = {
    {0x01, 0x01, 6},  {0x01, 0x02, 5},  {0x01, 0x03, 24}, {0x01, 0x04, 20}, {0x01, 0x05, 8},
    {0x02, 0x01, 12}, {0x02, 0x03, 8},
    {0x03, 0x01, 8},  {0x03, 0x02, 8},  {0x03, 0x03, 24}, {0x03, 0x04, 16}, {0x03, 0x05, 6},
    {0x03, 0x06, 8},  {0x03, 0x0A, 20}, {0x03, 0x0B, 37}, {0x03, 0x0C, 27}, {0x03, 0x0D, 60},
    {0x03, 0x0E, 19}, {0x03, 0x0F, 11}, {0x03, 0x11, 5},  {0x03, 0x12, 10}, {0x03, 0x14, 6},
    {0x03, 0x17, 16}, {0x03, 0x18, 4},  {0x03, 0x1A, 5},  {0x03, 0x1D, 5},
    {0x04, 0x01, 42}, {0x04, 0x02, 24}, {0x04, 0x03, 20}, {0x04, 0x04, 4},  {0x04, 0x05, 20},
    {0x04, 0x06, 20}, {0x04, 0x07, 20}, {0x04, 0x08, 24},
    {0x7F, 0x01, 4},  {0x7F, 0xFF, 4},
};

bool Printable(const uint8_t* Path, size_t Length) {
  for (size_t at = 0; at < Length;) {
    const uint16_t length = LoadLe16(Path + at + 2);
    bool known = false;
    for (const NodeMinimum& m : kPrintableNodes) {
      if (m.Type == Path[at] && m.Subtype == Path[at + 1]) known = length >= m.Length;
    }
    if (!known) return false;
    at += length;
  }
  return true;
}

std::string PathHex(const uint8_t* Path, size_t Length) {
  return "DevicePath(" + ToHex(Bytes(Path, Path + Length)) + ")";
}

// Path: a device-path list that CheckedDescriptionSize accepted.
std::string DevicePathText(const uint8_t* Path, size_t Length) {
  if (!Printable(Path, Length)) return PathHex(Path, Length);
  std::vector<uint8_t> copy(Length + kReadSlack, 0);
  std::memcpy(copy.data(), Path, Length);
  auto dp = reinterpret_cast<const_efidp>(copy.data());
  const EfibootFunctions& efi = Efiboot();
  const ssize_t need = efi.FormatDevicePath(nullptr, 0, dp, static_cast<ssize_t>(Length));
  if (need < 0) return PathHex(Path, Length);
  std::string text(static_cast<size_t>(need) + 1, '\0');
  if (efi.FormatDevicePath(text.data(), text.size(), dp, static_cast<ssize_t>(Length)) < 0) {
    return PathHex(Path, Length);
  }
  text.resize(std::strlen(text.c_str()));
  return text;
}


}  // namespace

std::optional<LoadOptionView> ParseLoadOption(const std::vector<uint8_t>& Bytes) {
  const size_t desc = CheckedDescriptionSize(Bytes);
  if (desc == 0) return std::nullopt;
  LoadOptionView v;
  v.Attributes = LoadLe32(Bytes.data());
  v.Description = Ucs2BytesToUtf8(Bytes.data() + 6, desc / 2 - 1);
  const size_t start = 6 + desc;
  const size_t pathLength = LoadLe16(Bytes.data() + 4);
  v.DevicePathText = DevicePathText(Bytes.data() + start, pathLength);
  v.OptionalData.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(start + pathLength), Bytes.end());
  return v;
}

namespace {

void CheckLabel(const std::string& Label) {
  if (Label.empty()) throw UsageError("--label: a boot entry needs a description");
  if (!Utf8ToUcs2(Label)) throw UsageError("--label: not UTF-8 of characters from U+0001 to U+FFFF");
}

std::vector<uint8_t> ArgumentBytes(const std::string& Arguments) {
  if (Arguments.empty()) return {};
  const auto bytes = Utf8ToUcs2Bytes(Arguments);
  if (!bytes) throw UsageError("--args: not UTF-8 of characters from U+0001 to U+FFFF");
  return *bytes;
}

// A device-path node: type, subtype, 16-bit length, then Body.
std::vector<uint8_t> Node(uint8_t Type, uint8_t Subtype, const std::vector<uint8_t>& Body) {
  const size_t length = 4 + Body.size();
  std::vector<uint8_t> n = {Type, Subtype, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
  n.insert(n.end(), Body.begin(), Body.end());
  return n;
}

// The file node with the path in the tool's own UCS-2 encoding (see
// JoinLoadOption).
std::vector<uint8_t> FileNode(const std::string& Loader) {
  const auto path = Loader.empty() || Loader.size() > kMaxLoaderPath ? std::nullopt : Utf8ToUcs2Bytes(Loader);
  if (!path) throw UsageError("--loader: give the loader's path on its partition, such as \\EFI\\debian\\shimx64.efi");
  return Node(EFIDP_MEDIA_TYPE, EFIDP_MEDIA_FILE, *path);
}

const std::vector<uint8_t> kEndNode = {EFIDP_END_TYPE, EFIDP_END_ENTIRE, 4, 0};

}  // namespace

std::vector<uint8_t> BuildLoadOption(uint32_t Attributes, const std::string& Description,
                                     const std::string& Loader, const std::optional<PartitionSpec>& Partition,
                                     const std::string& Arguments) {
  CheckLabel(Description);
  std::vector<uint8_t> path;
  if (Partition) {
    if (Partition->Number == 0 || Partition->SizeLba == 0) {
      throw UsageError("--partition and --part-size: a partition number from 1 and a size above 0");
    }
    std::vector<uint8_t> hd(kMaxDevicePath);
    uint8_t signature[16];
    std::memcpy(signature, &Partition->DiskGuid, sizeof signature);
    const ssize_t n = Efiboot().MakeHd(hd.data(), static_cast<ssize_t>(hd.size()), Partition->Number,
                                       Partition->StartLba, Partition->SizeLba, signature, EFIDP_HD_FORMAT_GPT,
                                       EFIDP_HD_SIGNATURE_GUID);
    if (n < 0) throw UsageError("the partition cannot be encoded as a device-path node");
    path.assign(hd.begin(), hd.begin() + n);
  }
  const std::vector<uint8_t> file = FileNode(Loader);
  path.insert(path.end(), file.begin(), file.end());
  path.insert(path.end(), kEndNode.begin(), kEndNode.end());
  LoadOptionParts parts;
  parts.Attributes = Attributes;
  parts.Description = *Utf8ToUcs2Bytes(Description);
  parts.DevicePath = std::move(path);
  parts.OptionalData = ArgumentBytes(Arguments);
  return JoinLoadOption(parts);
}

std::vector<uint8_t> BuildUriLoadOption(uint32_t Attributes, const std::string& Description, const std::string& Uri,
                                        const std::string& Arguments) {
  CheckLabel(Description);
  const bool ascii = std::all_of(Uri.begin(), Uri.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  if (Uri.empty() || !ascii || Uri.size() > kMaxLoaderPath) {
    throw UsageError("--uri: an address such as http://boot.example/shimx64.efi (printable ASCII, no spaces)");
  }
  LoadOptionParts parts;
  parts.Attributes = Attributes;
  parts.Description = *Utf8ToUcs2Bytes(Description);
  parts.DevicePath = Node(EFIDP_MESSAGE_TYPE, EFIDP_MSG_URI, std::vector<uint8_t>(Uri.begin(), Uri.end()));
  parts.DevicePath.insert(parts.DevicePath.end(), kEndNode.begin(), kEndNode.end());
  parts.OptionalData = ArgumentBytes(Arguments);
  return JoinLoadOption(parts);
}

std::optional<LoadOptionParts> SplitLoadOption(const std::vector<uint8_t>& Bytes) {
  const size_t desc = CheckedDescriptionSize(Bytes);
  if (desc == 0) return std::nullopt;
  LoadOptionParts p;
  p.Attributes = LoadLe32(Bytes.data());
  const size_t pathLength = LoadLe16(Bytes.data() + 4);
  const auto at = [&](size_t Offset) { return Bytes.begin() + static_cast<std::ptrdiff_t>(Offset); };
  p.Description.assign(at(6), at(6 + desc));
  p.DevicePath.assign(at(6 + desc), at(6 + desc + pathLength));
  p.OptionalData.assign(at(6 + desc + pathLength), Bytes.end());
  return p;
}

// EFI_LOAD_OPTION: Attributes, FilePathListLength, the description as UCS-2
// with its terminator, the device path, the optional data. Text is encoded
// by this tool, not by efi_loadopt_create and efidp_make_file: libefiboot 37
// (Debian 12) turns every character of three UTF-8 bytes (such as the euro
// sign or CJK characters) into a wrong one.
std::vector<uint8_t> JoinLoadOption(const LoadOptionParts& P) {
  std::vector<uint8_t> out;
  out.reserve(6 + P.Description.size() + P.DevicePath.size() + P.OptionalData.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(P.Attributes >> (8 * i)));
  out.push_back(static_cast<uint8_t>(P.DevicePath.size() & 0xFF));
  out.push_back(static_cast<uint8_t>(P.DevicePath.size() >> 8));
  out.insert(out.end(), P.Description.begin(), P.Description.end());
  out.insert(out.end(), P.DevicePath.begin(), P.DevicePath.end());
  out.insert(out.end(), P.OptionalData.begin(), P.OptionalData.end());
  return out;
}

void SetLabel(LoadOptionParts& Parts, const std::string& Label) {
  CheckLabel(Label);
  Parts.Description = *Utf8ToUcs2Bytes(Label);
}

void SetLoader(LoadOptionParts& Parts, const std::string& Loader) {
  std::vector<uint8_t>& path = Parts.DevicePath;
  for (size_t at = 0; at + 4 <= path.size();) {
    const size_t length = LoadLe16(path.data() + at + 2);
    if (path[at] == EFIDP_MEDIA_TYPE && path[at + 1] == EFIDP_MEDIA_FILE) {
      const std::vector<uint8_t> file = FileNode(Loader);
      if (path.size() - length + file.size() > kMaxDevicePath) throw UsageError("--loader: the path is too long");
      path.erase(path.begin() + static_cast<std::ptrdiff_t>(at), path.begin() + static_cast<std::ptrdiff_t>(at + length));
      path.insert(path.begin() + static_cast<std::ptrdiff_t>(at), file.begin(), file.end());
      return;
    }
    if (length < 4) break;
    at += length;
  }
  throw UsageError("--loader: the entry's device path names no file to replace (a URI or device entry)");
}

void SetArguments(LoadOptionParts& Parts, const std::string& Arguments) { Parts.OptionalData = ArgumentBytes(Arguments); }

std::string OptionalDataText(const std::vector<uint8_t>& Data) {
  if (Data.size() >= 2 && Data.size() % 2 == 0 && Data[Data.size() - 1] == 0 && Data[Data.size() - 2] == 0) {
    bool text = true;
    for (size_t i = 0; i + 2 < Data.size(); i += 2) {
      const uint16_t u = LoadLe16(Data.data() + i);
      if (u < 0x20 || u == 0x7F) text = false;
    }
    if (text) return Ucs2BytesToUtf8(Data.data(), Data.size() / 2 - 1);
  }
  return ToHex(Data);
}

}  // namespace nvar::tool
