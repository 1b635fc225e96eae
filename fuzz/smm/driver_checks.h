// What the SMM fuzzers check of a driver after each step: a broken
// guarantee is a crash for libFuzzer.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "store/next_variable_name.h"
#include "store/read_variable.h"
#include "store/store_ops.h"

namespace nvar::fuzz {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The descriptor matches what opening and scanning its image finds. On an
// image that came from outside (ExactFree false) the bytes behind Free may
// be damage that a fresh scan steps over once a record lies before them;
// Free must then still lie inside the image and not behind the scan's.
inline void CheckStore(const NvarStore* Store, bool ExactFree = true) {
  Check(Store != nullptr);
  NvarStore copy = *Store;
  NvarStoreOpen(&copy);
  NvarStoreScan(&copy);
  // A fresh open starts at the first live variable; the live descriptor
  // may still start at deleted records before it.
  Check(Store->First <= copy.First);
  if (ExactFree) {
    Check(copy.Free == Store->Free);
  } else {
    Check(Store->Free >= Store->Begin && Store->Free <= Store->Begin + Store->Size);
    Check(Store->Free <= copy.Free);
  }
}

// Every variable GetNextVariableName lists can be read, and the
// enumeration ends. On an image that came from outside (FromOutside) a
// listed variable may answer EFI_ABORTED: its record is whole but its data
// cannot be located (a damaged chain), which readers report by name.
inline void CheckEnumeration(DriverState& Driver, bool FromOutside = false) {
  // Room for any name a record can hold.
  static CHAR16 name[0x8000];
  name[0] = 0;
  EFI_GUID guid{};
  for (int i = 0; i < 4096; ++i) {
    UINTN nameSize = sizeof(name);
    const EFI_STATUS status = GetNextVariableName(Driver, &nameSize, name, &guid);
    if (status == EFI_NOT_FOUND) return;
    Check(status == EFI_SUCCESS);
    UINTN dataSize = 0;
    const EFI_STATUS read = GetVariable(Driver, name, &guid, nullptr, &dataSize, nullptr);
    Check(read == EFI_BUFFER_TOO_SMALL || read == EFI_SUCCESS ||
          (FromOutside && read == EFI_ABORTED));
  }
  Check(false);  // the enumeration does not end
}

}  // namespace nvar::fuzz
