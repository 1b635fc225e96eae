// FindHobVariableStore and ApplyHobVariableStore: the variables of a store
// image that an earlier boot phase left in a HOB, in a foreign record form.
#include "nvar/smm_module_state.h"
#include "nvar/variable_store_format.h"
#include "smm/hob_variables.h"
#include "support/checked_math.h"
#include "support/little_endian.h"
#include "write/set_variable_rules.h"

namespace nvar {
namespace {

using namespace variable_store;

constexpr UINT32 kFieldErased = 0xFFFFFFFF;

UINTN AlignUp4(UINTN Address) {
  return (Address + kVariableAlignment - 1) & ~(kVariableAlignment - 1);
}

bool HeaderUsable(const GuidHobView& Store) {
  if (Store.DataSize < kStoreHeaderSize) return false;
  const UINT8* header = Store.Data;
  const bool signature = GuidEqual(header, &HOB_VARIABLE_STORE_AUTH_GUID) ||
                         GuidEqual(header, &HOB_VARIABLE_STORE_PLAIN_GUID);
  return signature && header[kStoreFormatOffset] == kStoreFormatted &&
         header[kStoreStateOffset] == kStoreHealthy;
}

// A terminated UCS-2 name of NameSize bytes whose units can be read in place.
bool NameUsable(const UINT8* Name, UINTN NameSize) {
  return NameSize >= 2 && (NameSize % 2) == 0 && (AddrOf(Name) % 2) == 0 &&
         Name[NameSize - 2] == 0 && Name[NameSize - 1] == 0;
}

// Applies the record at Pos (head known to lie before End) when it is
// marked; returns where the next record starts, or 0 when the walk ends.
UINTN ApplyRecord(DriverState& Driver, const HeaderLayout& Form, UINTN Pos, UINTN End) {
  const UINT8* head = reinterpret_cast<const UINT8*>(Pos);
  const UINT8 state = head[kStateOffset];
  const UINT32 attributes = LoadLe32(head + kAttributesOffset);
  const UINT32 nameSize = LoadLe32(head + Form.NameSizeOffset);
  const UINT32 dataSize = LoadLe32(head + Form.DataSizeOffset);
  const UINTN body = Pos + Form.Size;
  if (state == kStateErased || nameSize == kFieldErased || dataSize == kFieldErased ||
      attributes == kFieldErased) {
    return AlignUp4(body);
  }
  UINTN dataEnd = 0;
  if (!CheckedAdd(body, nameSize, &dataEnd) || !CheckedAdd(dataEnd, dataSize, &dataEnd) ||
      dataEnd > End) {
    return 0;
  }
  const UINT8* name = head + Form.Size;
  if (state == kStateAdded && NameUsable(name, nameSize)) {
    const EFI_GUID* guid = reinterpret_cast<const EFI_GUID*>(head + Form.VendorGuidOffset);
    const UINT8* data = name + nameSize;
    InternalSetVariable(Driver, reinterpret_cast<const CHAR16*>(name), guid, attributes, dataSize,
                        dataSize != 0 ? data : nullptr);
  }
  return AlignUp4(dataEnd);
}

}  // namespace

void FindHobVariableStore(DriverState& Driver, GuidHobView* Out) {
  *Out = GuidHobView{};
  const SmmModuleState* module = Driver.Module;
  if (module == nullptr || module->HobList == nullptr) return;
  if (FindFirstGuidHob(module->HobList, HOB_VARIABLE_STORE_AUTH_GUID, Out)) return;
  if (FindFirstGuidHob(module->HobList, HOB_VARIABLE_STORE_PLAIN_GUID, Out)) return;
  *Out = GuidHobView{};
}

void ApplyHobVariableStore(DriverState& Driver, const GuidHobView* Store) {
  if (Store == nullptr || Store->Hob == nullptr || !HeaderUsable(*Store)) return;
  const HeaderLayout& form =
      GuidEqual(&Store->Hob->Name, &HOB_VARIABLE_STORE_AUTH_GUID) ? kAuthenticatedHeader : kPlainHeader;
  const UINTN header = AddrOf(Store->Data);
  const UINTN hobEnd = header + Store->DataSize;
  UINTN end = 0;
  if (!CheckedAdd(header, LoadLe32(Store->Data + kStoreSizeOffset), &end)) return;
  end = AlignUp4(end);
  if (end > hobEnd) end = hobEnd;
  UINTN pos = AlignUp4(header + kStoreHeaderSize);
  while (pos < end && end - pos >= form.Size &&
         LoadLe16(reinterpret_cast<const UINT8*>(pos)) == kVariableStartId) {
    pos = ApplyRecord(Driver, form, pos, end);
    if (pos == 0) break;
  }
}

}  // namespace nvar
