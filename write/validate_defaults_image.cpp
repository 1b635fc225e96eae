#include "nvar/variable_attributes.h"
#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "support/memory.h"
#include "support/ucs2_string.h"
#include "write/request_checks.h"
#include "write/scratch_pool.h"
#include "write/set_variable_rules.h"

namespace nvar {
namespace {

// One variable of an image: its name (copied, terminated), vendor, first
// record attributes and the data of its newest record, all inside the image.
struct ImageVariable {
  const CHAR16* Name;
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  const UINT8* Data;
  UINTN DataSize;
};

// What the walk carries from variable to variable.
struct ImageWalk {
  NvarStore* Image;
  NvarStore* Current;
  CHAR16* NameBuffer;
  UINTN NameBufferSize;
  INT64 Budget;  // image size change not yet explained by "PlatformLang"
};

// Copies the record's name, widened to UCS-2, into the name buffer. False
// when the name does not end inside the record or does not fit.
bool CopyName(const NvarRecord* Record, CHAR16* Buffer, UINTN BufferSize, UINTN* NameSize) {
  UINTN characters = 0;
  if (!NvarMeasureName(Record, &characters, NameSize)) return false;
  if (characters + 1 > BufferSize / sizeof(CHAR16)) return false;
  for (UINTN i = 0; i <= characters; ++i) Buffer[i] = NvarNameUnit(Record, i);
  return true;
}

bool ReadVariableAt(NvarRecord* Record, NvarStore* Store, CHAR16* NameBuffer, UINTN NameBufferSize,
                    ImageVariable* Out) {
  UINTN nameSize = 0;
  if (!CopyName(Record, NameBuffer, NameBufferSize, &nameSize)) return false;
  const UINT8* guid = NvarRecordGuid(Record, Store);
  if (guid == nullptr) return false;
  CopyMem(&Out->VendorGuid, guid, sizeof(EFI_GUID));
  if (EFI_ERROR(NvarAttributes(Record, Store, &Out->Attributes))) return false;
  Out->Data = NvarDataOf(Record, nameSize, Store, &Out->DataSize);
  Out->Name = NameBuffer;
  return Out->Data != nullptr;
}

// The rules a SetVariable of this variable would pass; *WriteProtected
// tells that the gate refused the write as write-protected.
bool PassesRequestRules(DriverState& Driver, const ImageVariable& Variable, bool* WriteProtected) {
  if (Variable.Name[0] == 0) return false;
  if (EFI_ERROR(CheckAttributeRules(Driver, Variable.Attributes))) return false;
  UINT32 gateAttributes = Variable.Attributes;
  if (EFI_ERROR(ApplyContentRules(Driver, Variable.Name, &Variable.VendorGuid, Variable.Attributes,
                                  Variable.DataSize, Variable.Data, &gateAttributes))) {
    return false;
  }
  const EFI_STATUS gate = RunWriteGate(Driver, Variable.Name, &Variable.VendorGuid, gateAttributes,
                                       Variable.DataSize, Variable.Data);
  *WriteProtected = gate == EFI_WRITE_PROTECTED;
  return gate == EFI_SUCCESS || gate == EFI_NOT_READY || gate == EFI_WRITE_PROTECTED;
}

bool IsPlatformLang(const ImageVariable& Variable) {
  return GuidEqual(&Variable.VendorGuid, &EFI_GLOBAL_VARIABLE) &&
         StrCmp(Variable.Name, u"PlatformLang") == 0;
}

// Only "PlatformLang" may change size, and only by the image's remaining
// size change, which it then uses up.
bool SizeChangeAllowed(const ImageVariable& Variable, UINTN CurrentSize, INT64* Budget) {
  if (Variable.DataSize == CurrentSize) return true;
  const INT64 change = static_cast<INT64>(Variable.DataSize) - static_cast<INT64>(CurrentSize);
  if (!IsPlatformLang(Variable) || change != *Budget) return false;
  *Budget = 0;
  return true;
}

// A write-protected variable keeps its bytes. A shorter new value cannot
// hold the current bytes and is refused rather than read past its end.
bool KeepsProtectedBytes(const ImageVariable& Variable, const UINT8* Current, UINTN CurrentSize) {
  if (Variable.DataSize == 0) return true;
  if (Variable.DataSize < CurrentSize) return false;
  return CompareMem(Variable.Data, Current, CurrentSize) == 0;
}

bool CheckImageVariable(DriverState& Driver, NvarRecord* Record, ImageWalk& Walk) {
  ImageVariable variable;
  if (!ReadVariableAt(Record, Walk.Image, Walk.NameBuffer, Walk.NameBufferSize, &variable)) {
    return false;
  }
  bool writeProtected = false;
  if (!PassesRequestRules(Driver, variable, &writeProtected)) return false;

  UINTN currentNameSize = 0;
  NvarRecord* current =
      NvarFindInStore(variable.Name, &variable.VendorGuid, Walk.Current, &currentNameSize);
  if (current == nullptr) return false;
  UINT32 currentAttributes = 0;
  if (EFI_ERROR(NvarAttributes(current, Walk.Current, &currentAttributes)) ||
      currentAttributes != variable.Attributes) {
    return false;
  }
  UINTN currentSize = 0;
  const UINT8* currentData = NvarDataOf(current, currentNameSize, Walk.Current, &currentSize);
  if (currentData == nullptr) return false;
  if (!SizeChangeAllowed(variable, currentSize, &Walk.Budget)) return false;
  return !writeProtected || KeepsProtectedBytes(variable, currentData, currentSize);
}

// Walks the live variables of the image in store order. Records the walk
// cannot read (a name without terminator, a GUID outside the image, data
// that cannot be located) are refused like any other difference.
EFI_STATUS WalkImage(DriverState& Driver, ImageWalk& Walk) {
  for (NvarRecord* r = NvarFirstVariable(Walk.Image); r != nullptr;
       r = NvarNextVariable(r, Walk.Image)) {
    if (!CheckImageVariable(Driver, r, Walk)) return EFI_ACCESS_DENIED;
  }
  return Walk.Budget == 0 ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

}  // namespace

EFI_STATUS ValidateDefaultsImage(DriverState& Driver, const CHAR16* Name, UINTN DataSize,
                                 const void* Data) {
  // The new value as a read-only store: no backend, nothing is written
  // through Begin, and every read is bounded by Size.
  NvarStore image;
  ZeroMem(&image, sizeof(image));
  image.Begin = const_cast<UINT8*>(static_cast<const UINT8*>(Data));
  image.Size = Data != nullptr ? DataSize : 0;
  image.Flags = STORE_DEFAULTS_FLAGS;
  image.RecordsOffset = 0;
  image.Backend = nullptr;
  // Without data the image holds no record and walks as empty.
  if (image.Begin != nullptr) NvarStoreOpen(&image);

  NvarStore current;
  const NvarStore* host = Driver.Stores != nullptr ? Driver.Stores->Nv : nullptr;
  if (OpenEmbeddedStore(Name, host, &current) == nullptr) return EFI_NOT_FOUND;

  UINT8* names = ScratchAcquire(Driver, DataSize);
  if (names == nullptr) return EFI_OUT_OF_RESOURCES;
  // A slice is at most a third of a 32-bit pool, so both sizes fit INT64.
  ImageWalk walk = {&image, &current, reinterpret_cast<CHAR16*>(names), DataSize,
                    static_cast<INT64>(image.Size) - static_cast<INT64>(current.Size)};
  const EFI_STATUS status = WalkImage(Driver, walk);
  ScratchRelease(Driver, names);
  return status;
}

}  // namespace nvar
