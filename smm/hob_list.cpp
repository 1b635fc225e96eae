#include "smm/hob_list.h"

#include "support/checked_math.h"
#include "support/little_endian.h"

namespace nvar {
namespace {

constexpr UINTN kGenericHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr UINTN kHandoffMinLength = kHandoffEndOfHobListOffset + 8;

// Do the Length bytes at Pos end before the walk's end?
bool Readable(const HobCursor& Cursor, const UINT8* Pos, UINTN Length) {
  if (Cursor.End == 0) return true;
  UINTN last = 0;
  return CheckedAdd(AddrOf(Pos), Length, &last) && last <= Cursor.End;
}

}  // namespace

HobCursor HobWalkStart(const void* HobList) {
  HobCursor cursor{static_cast<const UINT8*>(HobList), 0};
  if (cursor.Next == nullptr) return cursor;
  const UINT8* first = cursor.Next;
  if (LoadLe16(first) == EFI_HOB_TYPE_HANDOFF && LoadLe16(first + 2) >= kHandoffMinLength) {
    const UINTN end = LoadLe64(first + kHandoffEndOfHobListOffset);
    // An end before the hand-off HOB itself bounds nothing sensible; the
    // walk then relies on the end-of-list HOB alone.
    if (end > AddrOf(first)) cursor.End = end;
  }
  return cursor;
}

bool NextGuidHob(HobCursor* Cursor, const EFI_GUID& Name, GuidHobView* Out) {
  while (Cursor->Next != nullptr) {
    const UINT8* hob = Cursor->Next;
    // The hand-off HOB's end may name the end-of-list HOB itself or the
    // byte behind it; no HOB of the list starts at or beyond it.
    if (Cursor->End != 0 && AddrOf(hob) >= Cursor->End) break;
    if (!Readable(*Cursor, hob, kGenericHeaderSize)) break;
    const UINT16 type = LoadLe16(hob);
    const UINT16 length = LoadLe16(hob + 2);
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST || length < kGenericHeaderSize || (length % 8) != 0 ||
        !Readable(*Cursor, hob, length)) {
      break;
    }
    Cursor->Next = hob + length;
    if (type != EFI_HOB_TYPE_GUID_EXTENSION || length < sizeof(EFI_HOB_GUID_TYPE)) continue;
    const auto* guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob);
    if (!GuidEqual(&guidHob->Name, &Name)) continue;
    Out->Hob = guidHob;
    Out->Data = hob + sizeof(EFI_HOB_GUID_TYPE);
    Out->DataSize = length - sizeof(EFI_HOB_GUID_TYPE);
    return true;
  }
  Cursor->Next = nullptr;
  return false;
}

bool FindFirstGuidHob(const void* HobList, const EFI_GUID& Name, GuidHobView* Out) {
  HobCursor cursor = HobWalkStart(HobList);
  return NextGuidHob(&cursor, Name, Out);
}

}  // namespace nvar
