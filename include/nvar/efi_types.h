// Fixed-width UEFI scalar types for the freestanding driver core.
// Only compiler-provided freestanding headers are used.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace nvar {

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint64_t;
using BOOLEAN = bool;
// UCS-2 code unit. char16_t keeps u"..." literals usable for names.
using CHAR16 = char16_t;
using CHAR8 = char;

static_assert(sizeof(void*) == 8, "store descriptors hold 8-byte addresses");
static_assert(sizeof(CHAR16) == 2, "UCS-2 code units are 16 bits");

}  // namespace nvar
