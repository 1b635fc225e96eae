/*
 * Compares GUIDs bytewise; a null pointer equals nothing, not even another null.
 */
#include "nvar/efi_guid.h"
#include "support/memory.h"

namespace nvar {

bool GuidEqual(const void* a, const void* b) {
  if (a == nullptr || b == nullptr) return false;
  return CompareMem(a, b, sizeof(EFI_GUID)) == 0;
}

}  // namespace nvar
