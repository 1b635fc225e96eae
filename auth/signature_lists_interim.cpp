// INTERIM: stands in for the signature-list operations until the branch
// that builds them is merged; removed then. Certificates are not parsed.
#include "auth/signature_lists.h"

#include "auth/signature_list_layout.h"
#include "nvar/auth_guids.h"
#include "support/memory.h"

namespace nvar {

EFI_STATUS ValidateSignatureLists(DriverState&, const void* Data, UINTN Size, UINTN* Count) {
  if (Data == nullptr || Size == 0 || Size > 0x30000) return EFI_SECURITY_VIOLATION;
  const UINT8* p = static_cast<const UINT8*>(Data);
  UINTN remaining = Size, count = 0;
  EFI_STATUS result = EFI_SECURITY_VIOLATION;
  // Stops at a tail shorter than a header or a list longer than what remains. Such a tail does not
  // undo the success of lists accepted before it.
  while (remaining >= kSignatureListHeaderSize && remaining >= SignatureListSize(p)) {
    const UINT32 listSize = SignatureListSize(p), sigSize = SignatureEntrySize(p);
    // 45 is the 28-byte header, a 16-byte owner and one data byte. Refusing less also guarantees
    // progress: a list size of 0 would otherwise loop forever.
    if (listSize < 45 || listSize > 0x30000) return EFI_INVALID_PARAMETER;
    if (SignatureHeaderSize(p) != 0) return EFI_INVALID_PARAMETER;
    // The entries must fill the list exactly: two 48-byte entries need a list size of 124, since
    // (124 - 28) % 48 is 0.
    if (sigSize == 0 || (listSize - 28) % sigSize != 0) return EFI_INVALID_PARAMETER;
    ++count;
    result = EFI_SUCCESS;
    p += listSize;
    remaining -= listSize;
    if (remaining == 0) break;
  }
  if (Count) *Count = count;
  return result;
}

EFI_STATUS RemoveDuplicateSignatures(void* NewData, UINTN* NewSize, const void* ExistingData,
                                     UINTN ExistingSize) {
  // With nothing to compare against, or when both pointers are the same buffer, the payload stays
  // as it is.
  if (ExistingData == nullptr || ExistingSize == 0 || NewData == ExistingData) return EFI_SUCCESS;
  UINT8* base = static_cast<UINT8*>(NewData);
  const UINT8* e = static_cast<const UINT8*>(ExistingData);
  UINTN eRemaining = ExistingSize;
  // Takes each existing entry in turn and scans the whole remaining new payload for it. The
  // minimum of 28 keeps a zero list size from stalling the walk.
  while (eRemaining >= 28 && eRemaining >= SignatureListSize(e) && SignatureListSize(e) >= 28) {
    const UINT32 eSig = SignatureEntrySize(e);
    const UINT32 eCount = eSig ? (SignatureListSize(e) - 28 - SignatureHeaderSize(e)) / eSig : 0;
    for (UINT32 k = 0; k < eCount; ++k) {
      // Skips the 16-byte owner GUID, so the same signature under another owner is still a
      // duplicate.
      const UINT8* eData = e + 28 + SignatureHeaderSize(e) + k * eSig + 16;
      UINT8* n = base;
      UINTN nOffset = 0;
      while (*NewSize - nOffset >= 28 && *NewSize - nOffset >= SignatureListSize(n) &&
             SignatureListSize(n) >= 28) {
        const UINT32 nSig = SignatureEntrySize(n);
        UINT32 listSize = SignatureListSize(n);
        // A match needs the same signature type and entry size. Testing nSig for 0 also protects
        // the division below.
        if (!GuidEqual(n, e) || nSig != eSig || nSig == 0 ||
            listSize - 28 - SignatureHeaderSize(n) < nSig) {
          nOffset += listSize;
          n += listSize;
          continue;
        }
        UINT32 entries = (listSize - 28 - SignatureHeaderSize(n)) / nSig;
        UINT8* entry = n + 28 + SignatureHeaderSize(n);
        bool removedList = false;
        // i counts the original entries, while entry moves only past kept ones. With A, B, C and B
        // a duplicate, C slides into B's place and is examined at i = 2.
        for (UINT32 i = 0, left = entries; i < left; ++i) {
          if (CompareMem(entry + 16, eData, nSig - 16) != 0) {
            entry += nSig;
            continue;
          }
          // A list that came with a single entry is dropped whole, header included.
          if (entries == 1) {
            CopyMem(n, n + listSize, *NewSize - nOffset - listSize);
            *NewSize -= listSize;
            removedList = true;
            break;
          }
          // Moves everything behind the entry down, later lists included. Source and destination
          // overlap, so CopyMem has to cope with that.
          CopyMem(entry, entry + nSig, *NewSize - (entry - base) - nSig);
          listSize -= nSig;
          // The header must shrink with the data, because the next scan reads the list size from
          // it again.
          StoreLe32(n + 16, listSize);
          *NewSize -= nSig;
        }
        // The following list now starts at n, so neither n nor nOffset may advance.
        if (removedList) continue;
        nOffset += listSize;
        n += listSize;
      }
    }
    // Must precede the pointer step, as the size is read through e.
    eRemaining -= SignatureListSize(e);
    e += SignatureListSize(e);
  }
  return *NewSize == 0 ? EFI_ALREADY_STARTED : EFI_SUCCESS;
}

}  // namespace nvar
