#include "tools/formats/edk2_store_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/guid_text.h"
#include "nvar/variable_attributes.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool::edk2 {
namespace {

// What a stored edk2 record can carry: NV, BS, RT, HR and the two kinds of
// authenticated access. AP only ever describes a request.
constexpr uint32_t kStorableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr uint32_t kAuthenticatedAttributes =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// The name as a message can show it: U+0000 becomes U+FFFD.
std::string Describe(const StoreVariable& v) {
  std::u16string name = v.Name;
  std::replace(name.begin(), name.end(), u'\0', u'\uFFFD');
  return "\"" + Ucs2ToUtf8(name) + "\" (" + host::GuidToString(v.Guid) + ")";
}

// Why the variable cannot be a record of this store, or empty.
std::string Inexpressible(const StoreLayout& Layout, const StoreVariable& v) {
  if (v.Name.empty()) return "has an empty name";
  if (v.Name.find(u'\0') != std::u16string::npos) return "has a name holding U+0000";
  if (v.Data.empty()) return "has no data (a stored variable always has some)";
  if (!(v.Attributes & EFI_VARIABLE_NON_VOLATILE)) return "is not non-volatile";
  if (v.Attributes & ~kStorableAttributes) {
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%x", v.Attributes & ~kStorableAttributes);
    return std::string("has attribute bits ") + bits + " that a stored record cannot keep";
  }
  if (!Layout.Authenticated && (v.Attributes & kAuthenticatedAttributes)) {
    return "is authenticated, and the store's variable headers have no room for that";
  }
  if (v.Data.size() > UINT32_MAX || (v.Name.size() + 1) * 2 > UINT32_MAX) return "is too large for a record";
  return {};
}

}  // namespace

std::vector<uint8_t> BuildStoreFile(const StoreLayout& Layout, const std::vector<StoreVariable>& Variables) {
  const bool auth = Layout.Authenticated;
  // Where the last record ends: it needs no padding behind it.
  uint64_t at = Layout.VariablesBegin(), end = at;
  for (const StoreVariable& v : Variables) {
    const std::string why = Inexpressible(Layout, v);
    if (!why.empty()) throw UsageError("variable " + Describe(v) + " " + why + "; not written to an edk2 store");
    end = at + Layout.VariableHeader().Size + (v.Name.size() + 1) * 2 + v.Data.size();
    at = (end + kVariableAlignment - 1) / kVariableAlignment * kVariableAlignment;
  }
  const uint64_t capacity = Layout.VariablesEnd() - Layout.VariablesBegin();
  const uint64_t needed = end - Layout.VariablesBegin();
  if (needed > capacity) {
    throw UsageError("the " + std::to_string(Variables.size()) + " variables need " + std::to_string(needed) +
                     " bytes of records; the edk2 store holds " + std::to_string(capacity) +
                     "; nothing written");
  }

  std::vector<uint8_t> file = EmptyStoreFile(Layout);
  at = Layout.VariablesBegin();
  for (const StoreVariable& v : Variables) {
    VariableHeader h;
    h.State = kStateAdded;
    h.Attributes = v.Attributes;
    h.TimeStamp = v.TimeStamp;
    h.NameSize = static_cast<uint32_t>((v.Name.size() + 1) * 2);
    h.DataSize = static_cast<uint32_t>(v.Data.size());
    h.VendorGuid = v.Guid;
    uint8_t* w = file.data() + at;
    EncodeVariableHeader(h, auth, w);
    w += Layout.VariableHeader().Size;
    for (char16_t c : v.Name) {
      *w++ = static_cast<uint8_t>(c & 0xFF);
      *w++ = static_cast<uint8_t>(c >> 8);
    }
    *w++ = 0;
    *w++ = 0;
    std::memcpy(w, v.Data.data(), v.Data.size());
    at = NextVariableOffset(at, h, auth);
  }
  return file;
}

}  // namespace nvar::tool::edk2
