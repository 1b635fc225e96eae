// RemoveDuplicateSignatures: an append to a key database drops every
// signature the database holds already, so no signature is stored twice.
#include "auth/signature_list_layout.h"
#include "auth/signature_lists.h"
#include "support/memory.h"

namespace nvar {
namespace {

// The appended payload while it is being edited.
struct NewLists {
  UINT8* Data;
  UINTN Size;

  void Cut(UINTN Offset, UINTN Length) {
    CopyMem(Data + Offset, Data + Offset + Length, Size - Offset - Length);
    Size -= Length;
  }
};

// One existing entry: the list it belongs to and its SignatureData.
struct ExistingEntry {
  const SignatureListHeader* List;
  const UINT8* Data;
  UINTN DataSize;
};

// Removes the entries of list N (at Offset, n entries) that match E; false
// when the whole list went.
bool RemoveFromList(NewLists& New, UINTN Offset, const ExistingEntry& E) {
  SignatureListHeader n = ReadSignatureListHeader(New.Data + Offset);
  const UINTN count = SignatureEntryCount(n);
  UINTN entry = Offset + kSignatureListHeaderSize + n.HeaderSize;
  for (UINTN k = 0; k < count; ++k) {
    const UINT8* data = New.Data + entry + kSignatureOwnerSize;
    if (CompareMem(data, E.Data, E.DataSize) != 0) {
      entry += n.SignatureSize;
      continue;
    }
    if (count == 1) {
      New.Cut(Offset, n.ListSize);
      return false;
    }
    New.Cut(entry, n.SignatureSize);
    n.ListSize -= n.SignatureSize;
    StoreLe32(New.Data + Offset + kSignatureListSizeOffset, n.ListSize);
  }
  return true;
}

// Walks the new lists of E's type and entry size and removes E from each.
void RemoveEntry(NewLists& New, const ExistingEntry& E) {
  UINTN offset = 0;
  while (New.Size - offset >= kSignatureListHeaderSize) {
    const SignatureListHeader n = ReadSignatureListHeader(New.Data + offset);
    // A list shorter than its own header would not advance the walk.
    if (n.ListSize < kSignatureListHeaderSize || New.Size - offset < n.ListSize) return;
    const bool candidate = GuidEqual(n.Type, E.List->Type) &&
                           n.SignatureSize == E.List->SignatureSize && SignatureEntryCount(n) > 0;
    if (candidate && !RemoveFromList(New, offset, E)) continue;  // the next list slid here
    offset += LoadLe32(New.Data + offset + kSignatureListSizeOffset);
  }
}

}  // namespace

EFI_STATUS RemoveDuplicateSignatures(void* NewData, UINTN* NewSize, const void* ExistingData,
                                     UINTN ExistingSize) {
  if (ExistingData == nullptr || ExistingSize == 0 || NewData == ExistingData) return EFI_SUCCESS;
  if (NewSize == nullptr || (NewData == nullptr && *NewSize != 0)) return EFI_INVALID_PARAMETER;
  NewLists fresh{static_cast<UINT8*>(NewData), *NewSize};
  const auto* existing = static_cast<const UINT8*>(ExistingData);
  UINTN offset = 0;
  while (fresh.Size != 0 && ExistingSize - offset >= kSignatureListHeaderSize) {
    const SignatureListHeader list = ReadSignatureListHeader(existing + offset);
    if (list.ListSize < kSignatureListHeaderSize || ExistingSize - offset < list.ListSize) break;
    const UINTN count = SignatureEntryCount(list);
    const UINT8* entry = existing + offset + kSignatureListHeaderSize + list.HeaderSize;
    for (UINTN i = 0; i < count; ++i, entry += list.SignatureSize) {
      RemoveEntry(fresh, {&list, entry + kSignatureOwnerSize, SignatureDataSize(list)});
    }
    offset += list.ListSize;
  }
  *NewSize = fresh.Size;
  return fresh.Size == 0 ? EFI_ALREADY_STARTED : EFI_SUCCESS;
}

}  // namespace nvar
