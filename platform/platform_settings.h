// Settings of the platform that the setup-password protection shares with
// the firmware's setup engine. They are chosen when the firmware is built
// (CMake cache variables NVAR_PASSWORD_SCRAMBLE_FACTOR and
// NVAR_EMPTY_PASSWORD_VALUE, passed to every target as definitions) and
// must agree with the setup engine that writes "KOVBRXSetup".
#pragma once

#include "nvar/efi_types.h"

// The 16-bit scramble factor F: character i (1..20) of a password is XORed
// with the low 16 bits of i * F. Default 0x5A3C.
#ifndef NVAR_PASSWORD_SCRAMBLE_FACTOR
#define NVAR_PASSWORD_SCRAMBLE_FACTOR 0x5A3C
#endif

// The 6 bytes the setup engine sends as "$SETUPPASSWD" to confirm that no
// password is installed, as a comma-separated byte list. Default: three
// UCS-2 NUL characters.
#ifndef NVAR_EMPTY_PASSWORD_VALUE
#define NVAR_EMPTY_PASSWORD_VALUE 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
#endif

namespace nvar {

inline constexpr UINT16 kPasswordScrambleFactor = NVAR_PASSWORD_SCRAMBLE_FACTOR;
inline constexpr UINT8 kEmptyPasswordValue[] = {NVAR_EMPTY_PASSWORD_VALUE};
static_assert(sizeof(kEmptyPasswordValue) == 6, "the empty-password value is 6 bytes");
static_assert(NVAR_PASSWORD_SCRAMBLE_FACTOR >= 0 && NVAR_PASSWORD_SCRAMBLE_FACTOR <= 0xFFFF,
              "the scramble factor is 16 bits");

}  // namespace nvar
