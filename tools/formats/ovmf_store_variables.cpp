/*
 * Builds the variable list of an edk2 store in two stages: served non-volatile entries are
 * converted in the order given, then the firmware's own variables are appended with fixed or
 * derived values. IsFirmwareVariable drops the served copies of those, so an appended one does not
 * meet an older twin. The first entry that cannot be expressed throws, so a caller gets the whole
 * list or none.
 */
#include "tools/formats/ovmf_store_variables.h"

#include "auth/auth_var_class.h"
#include "host/guid_text.h"
#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"
#include "tools/formats/efi_time.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t kNvBsAt = kNvBs | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// Name and GUID must both match: a variable that merely shares a firmware variable's name is
// copied like any other.
bool Is(const VariableEntry& v, const char16_t* Name, const EFI_GUID& Guid) {
  return v.Name == Name && GuidEqual(&v.Guid, &Guid);
}

bool IsFirmwareVariable(const VariableEntry& v) {
  return Is(v, u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID) || Is(v, u"CustomMode", kOvmfCustomModeGuid) ||
         Is(v, u"certdb", kOvmfCertDbGuid) || Is(v, u"VendorKeysNv", kOvmfVendorKeysGuid);
}

// The stored "PK", or null.
const VariableEntry* StoredPlatformKey(const std::vector<VariableEntry>& Served) {
  for (const VariableEntry& v : Served) {
    if (Is(v, u"PK", EFI_GLOBAL_VARIABLE) && (v.Attributes & EFI_VARIABLE_NON_VOLATILE)) return &v;
  }
  return nullptr;
}

std::string Describe(const VariableEntry& v) {
  return "variable \"" + Ucs2ToUtf8(v.Name) + "\" (" + host::GuidToString(v.Guid) + ")";
}

edk2::StoreVariable FromEntry(const VariableEntry& v) {
  edk2::StoreVariable s{v.Name, v.Guid, v.Attributes, v.Data, {}};
  if (v.Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) {
    throw UsageError(Describe(v) + " is count-based authenticated (AW), which an edk2 store cannot express; "
                     "nothing written");
  }
  if (v.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) {
    if (!IsKeyVariableClass(AuthVarClassOf(v.Name.c_str(), &v.Guid))) {
      throw UsageError(Describe(v) + " is a private authenticated variable; edk2 binds its signer in \"certdb\", "
                       "which nvar's key digest cannot be turned into; nothing written");
    }
    // An entry without a time value gets the stamp for 0 seconds; variables without the time-based
    // attribute keep the empty stamp.
    s.TimeStamp = EfiTimeFromSeconds(v.TimeValue.value_or(0));
  }
  return s;
}

}  // namespace

std::vector<edk2::StoreVariable> OvmfStoreVariables(const std::vector<VariableEntry>& Served) {
  std::vector<edk2::StoreVariable> out;
  const VariableEntry* vendorKeys = nullptr;
  for (const VariableEntry& v : Served) {
    // Looked for ahead of the filter below, so the state is found even when its entry is volatile;
    // data of another length than one byte is ignored.
    if (Is(v, u"VendorKeysNv", VENDOR_KEYS_NV_GUID) && v.Data.size() == 1) vendorKeys = &v;
    if (!(v.Attributes & EFI_VARIABLE_NON_VOLATILE) || IsFirmwareVariable(v)) continue;
    out.push_back(FromEntry(v));
  }
  // The four bytes are a little-endian 4: the size field counts itself.
  out.push_back({u"certdb", kOvmfCertDbGuid, kAttributesNvBsRtAt, {4, 0, 0, 0}, {}});
  out.push_back({u"CustomMode", kOvmfCustomModeGuid, kNvBs, {0}, {}});
  // The driver's rule: a platform key is enrolled when "PK" is time-based
  // authenticated. OVMF enforces any stored "PK" unless told otherwise.
  if (const VariableEntry* pk = StoredPlatformKey(Served)) {
    // Attributes 0x27 hold the time-based bit 0x20 and give 1; 0x07 lacks it and gives 0.
    const bool enrolled = pk->Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
    out.push_back({u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, kNvBs, {uint8_t(enrolled ? 1 : 0)}, {}});
  }
  if (vendorKeys) out.push_back({u"VendorKeysNv", kOvmfVendorKeysGuid, kNvBsAt, vendorKeys->Data, {}});
  return out;
}

}  // namespace nvar::tool
