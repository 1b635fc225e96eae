/*
 * Writes variables as store records into a memory buffer, using the driver's own record writer.
 * AppendVariables fills an image the caller supplies, while BuildEmbeddedStore first makes an
 * erased buffer large enough for the list. BuildDefaultsImage nests the two levels: the defaults
 * become a store, which becomes the data of one variable in an outer store. StoreImageProblems is
 * a separate check that the builders do not run themselves.
 */
#include "tools/image/store_image_builder.h"

#include <cstring>
#include <set>
#include <utility>

#include "nvar/auth_info.h"
#include "nvar/driver_state.h"
#include "nvar/nvar_record_layout.h"
#include "nvar/variable_attributes.h"
#include "store/store_ops.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"
#include "write/memory_backend.h"
#include "write/record_writer.h"

namespace nvar::tool {
namespace {

// Upper bound of the bytes one full record of V takes, GUID entry included.
size_t RecordBound(const VariableEntry& v) {
  // The time-authentication extension is counted for plain variables too, so the sum can exceed
  // what is written. The name takes two bytes per character plus a terminator: 4 characters take
  // 10 bytes.
  return kNvarInlineNameOffset + 2 * (v.Name.size() + 1) + v.Data.size() + kNvarTimeAuthExtSize +
         kGuidSize;
}

AuthInfo AuthOf(const VariableEntry& v) {
  AuthInfo auth{};
  auth.Flags = NVAR_EXT_TIME_AUTH | AUTH_INFO_NON_VOLATILE;
  const uint64_t t = v.TimeValue.value_or(0);
  // Lowest byte first: 0x0102 is stored as 02, 01 and six zero bytes. A missing time is stored as
  // 0.
  for (int i = 0; i < 8; ++i) auth.TimeValue[i] = static_cast<uint8_t>(t >> (8 * i));
  if (v.Digest) std::memcpy(auth.KeyDigest, v.Digest->data(), kNvarKeyDigestSize);
  return auth;
}

}  // namespace

std::string StoreImageProblems(const std::vector<VariableEntry>& Variables) {
  std::string problems;
  std::set<std::pair<std::u16string, std::string>> seen;
  for (const VariableEntry& v : Variables) {
    // Name and GUID together identify a variable; the first of two equal entries passes and the
    // second is reported.
    const bool repeated = !seen.insert({v.Name, GuidText(v.Guid)}).second;
    std::string why;
    if (repeated) {
      why = "listed twice";
    } else if (!(v.Attributes & EFI_VARIABLE_NON_VOLATILE)) {
      why = "not non-volatile (NV), so it has no place in the flash store";
    } else if (v.Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) {
      why = "count-based authenticated (AW), which the store cannot hold";
    }
    // Each problem starts with a line break, so the text can follow a heading; an empty result
    // means no problem was found.
    if (!why.empty()) problems += "\n  \"" + Ucs2ToUtf8(v.Name) + "\" (" + GuidText(v.Guid) + "): " + why;
  }
  return problems;
}

// The store points into Image, which must not be resized meanwhile. The first failure ends the
// loop, and records appended before it stay in Image.
AppendFailure AppendVariables(std::vector<uint8_t>& Image, uint32_t RecordsOffset,
                              const std::vector<VariableEntry>& Variables) {
  DriverState driver{};
  MemoryBackendInit(&driver.MemoryBackend, &driver);
  NvarStore store{};
  store.Begin = Image.data();
  store.Size = Image.size();
  store.RecordsOffset = RecordsOffset;
  store.Flags = STORE_NON_VOLATILE;
  store.Backend = &driver.MemoryBackend;
  NvarStoreOpen(&store);
  NvarStoreScan(&store);
  for (const VariableEntry& v : Variables) {
    const std::u16string name = v.Name;  // c_str() gives the terminator
    const bool timed = (v.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
    const AuthInfo auth = AuthOf(v);
    const EFI_STATUS s = AppendFullRecord(name.c_str(), &v.Guid,
                                          v.Attributes & ~EFI_VARIABLE_APPEND_WRITE, v.Data.size(),
                                          v.Data.empty() ? nullptr : v.Data.data(), &store, nullptr,
                                          timed ? &auth : nullptr, nullptr, 0);
    if (EFI_ERROR(s)) return {s, Ucs2ToUtf8(v.Name)};
  }
  return {};
}

std::vector<uint8_t> BuildEmbeddedStore(const std::vector<VariableEntry>& Variables) {
  size_t size = 2 * kGuidSize + kNvarHeaderSize;
  for (const VariableEntry& v : Variables) size += RecordBound(v);
  // 0xFF is the erased state of flash, so the bytes behind the last record read as free space.
  std::vector<uint8_t> image(size, 0xFF);
  const AppendFailure f = AppendVariables(image, 0, Variables);
  if (EFI_ERROR(f.Status)) {
    throw UsageError("defaults: variable \"" + f.Name + "\" cannot be stored (a record holds at most "
                     "65535 bytes)");
  }
  return image;
}

std::vector<uint8_t> BuildDefaultsImage(const std::vector<VariableEntry>& Defaults) {
  // This local hides the namespace only for plain names; before a :: the compiler still finds
  // namespace std.
  VariableEntry std;
  std.Name = u"StdDefaults";
  std.Guid = DefaultsVendorGuid;
  std.Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  std.Data = BuildEmbeddedStore(Defaults);
  // The size tested is that of the whole buffer, its erased tail included, not just the bytes the
  // records take.
  if (std.Data.size() > kMaxDataSize - 64) {
    throw UsageError("defaults: the defaults do not fit into one variable (at most about 64 KiB)");
  }
  return BuildEmbeddedStore({std});
}

}  // namespace nvar::tool
