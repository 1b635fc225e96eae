#include "firmware/console.h"

#include <stdarg.h>

#include "firmware/uefi_protocols.h"
#include "support/ucs2_print.h"

namespace nvar::firmware {

void ConsoleLine(const EFI_SYSTEM_TABLE* Firmware, const CHAR16* Format, ...) {
  if (Firmware == nullptr || Firmware->ConOut == nullptr) return;
  auto* out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(Firmware->ConOut);
  CHAR16 line[256];
  UINTN used = UnicodeSPrint(line, sizeof(line), u"NvarDxe: ");
  va_list args;
  va_start(args, Format);
  used += UnicodeVSPrint(line + used, sizeof(line) - used * sizeof(CHAR16) - 6, Format, args);
  va_end(args);
  line[used++] = u'\r';
  line[used++] = u'\n';
  line[used] = 0;
  out->OutputString(out, line);
}

}  // namespace nvar::firmware
