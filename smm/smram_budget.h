// The SMRAM a platform gives the driver for a flash store: a fixed part
// (the volatile store, the certificate parser's pool, policy tables and
// request copies) plus what grows with the store area (the non-volatile
// image, a scratch pool of three store-sized slices and a name-cache node
// for every record the stores can hold) and, for a built-in defaults file,
// two copies of its image. The host's tool and the firmware layer both
// size their SMRAM with it, so every area size `nvar create` accepts is
// served alike.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

inline constexpr UINTN kSmramBudgetFixed = 4u << 20;
inline constexpr UINTN kSmramBudgetPerAreaByte = 10;

constexpr UINTN SmramBudget(UINTN AreaSize, UINTN DefaultsSize) {
  return kSmramBudgetFixed + kSmramBudgetPerAreaByte * AreaSize + 2 * DefaultsSize;
}

}  // namespace nvar
