// CollectPeiVariables: the PeiVariableHob records into "KovPeiVarStr".
#include "nvar/smm_module_state.h"
#include "nvar/variable_attributes.h"
#include "smm/hob_variables.h"
#include "support/little_endian.h"
#include "support/memory.h"
#include "write/set_variable_rules.h"

namespace nvar {
namespace {

// One record as it lies in a HOB or in the collection: its bytes, head
// included.
struct PeiRecord {
  const UINT8* Bytes;
  UINTN Length;
};

// Bytes of the record's name up to its terminator, read inside the record;
// all of the name area when it holds no terminator.
UINTN NameBytes(const PeiRecord& Record) {
  const UINT8* name = Record.Bytes + kPeiRecordHeadSize;
  const UINTN area = Record.Length - kPeiRecordHeadSize;
  for (UINTN i = 0; i + 1 < area; i += 2) {
    if (name[i] == 0 && name[i + 1] == 0) return i;
  }
  return area & ~static_cast<UINTN>(1);
}

bool SameVariable(const PeiRecord& A, const PeiRecord& B) {
  if (CompareMem(A.Bytes + 2, B.Bytes + 2, sizeof(EFI_GUID)) != 0) return false;
  const UINTN length = NameBytes(A);
  return length == NameBytes(B) &&
         CompareMem(A.Bytes + kPeiRecordHeadSize, B.Bytes + kPeiRecordHeadSize, length) == 0;
}

// The collection holds Total bytes: the count word, then records back to
// back, each as long as its own Size field says.
bool AlreadyCollected(const UINT8* Buffer, UINTN Total, const PeiRecord& Record) {
  UINTN at = 2;
  while (at + kPeiRecordHeadSize <= Total) {
    const PeiRecord held{Buffer + at, LoadLe16(Buffer + at) + kPeiRecordHeadSize};
    if (SameVariable(held, Record)) return true;
    at += held.Length;
  }
  return false;
}

struct Collection {
  UINT8* Buffer = nullptr;
  UINTN Total = 0;
  UINT16 Count = 0;
};

void Release(const EFI_BOOT_SERVICES* Bs, Collection* C) {
  if (C->Buffer != nullptr) Bs->FreePool(C->Buffer);
  C->Buffer = nullptr;
}

// False when collecting stops for good (no buffer, or the limit passed).
bool Collect(const EFI_BOOT_SERVICES* Bs, Collection* C, const GuidHobView& Hob) {
  if (C->Buffer == nullptr) {
    void* buffer = nullptr;
    if (Bs->AllocatePool == nullptr ||
        EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, kPeiCollectionLimit, &buffer)) ||
        buffer == nullptr) {
      return false;
    }
    C->Buffer = static_cast<UINT8*>(buffer);
    C->Total = 2;
  }
  if (Hob.DataSize < kPeiRecordHeadSize) return true;
  const PeiRecord record{Hob.Data, LoadLe16(Hob.Data) + kPeiRecordHeadSize};
  if (record.Length > Hob.DataSize) return true;
  if (C->Total + record.Length > kPeiCollectionLimit) {
    Release(Bs, C);
    return false;
  }
  if (AlreadyCollected(C->Buffer, C->Total, record)) return true;
  CopyMem(C->Buffer + C->Total, record.Bytes, record.Length);
  C->Total += record.Length;
  C->Count++;
  return true;
}

}  // namespace

void CollectPeiVariables(DriverState& Driver) {
  const SmmModuleState* module = Driver.Module;
  if (module == nullptr || module->HobList == nullptr || module->BootServices == nullptr) return;
  const EFI_BOOT_SERVICES* bs = module->BootServices;
  Collection collection;
  HobCursor cursor = HobWalkStart(module->HobList);
  GuidHobView hob{};
  while (NextGuidHob(&cursor, PEI_VARIABLE_HOB_GUID, &hob)) {
    if (!Collect(bs, &collection, hob)) break;
  }
  if (collection.Buffer == nullptr) return;
  StoreLe16(collection.Buffer, collection.Count);
  InternalSetVariable(Driver, u"KovPeiVarStr", &KOV_PEI_VARIABLE_GUID,
                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, collection.Total,
                      collection.Buffer);
  Release(bs, &collection);
}

}  // namespace nvar
