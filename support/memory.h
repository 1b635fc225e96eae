// Memory copy, compare and fill for the freestanding core. They lower to
// memmove, memset and memcmp, the only C library symbols the core may use.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

// Overlap-safe copy of Length bytes; returns Destination.
void* CopyMem(void* Destination, const void* Source, UINTN Length);
void* SetMem(void* Buffer, UINTN Length, UINT8 Value);
void* ZeroMem(void* Buffer, UINTN Length);
// 0 when equal, else the difference of the first unequal bytes (unsigned).
INT64 CompareMem(const void* A, const void* B, UINTN Length);
// Every one of Length bytes is 0xFF, as erased flash reads.
bool IsErasedMem(const void* Buffer, UINTN Length);
}  // namespace nvar
