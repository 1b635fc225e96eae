// The functions of libefiboot and libefivar that build and show load
// options, loaded (dlopen) when a command first needs them: every other
// command starts without mapping and relocating the two libraries. The
// symbols are looked up at the versions the headers below declare them in,
// the ones a link against the libraries would bind.
#pragma once

extern "C" {
#include <efiboot.h>
#include <efivar.h>
}

namespace nvar::tool {

struct EfibootFunctions {
  decltype(&efi_loadopt_create) LoadoptCreate;
  decltype(&efidp_format_device_path) FormatDevicePath;
  decltype(&efidp_make_file) MakeFile;
  decltype(&efidp_make_generic) MakeGeneric;
  decltype(&efidp_make_hd) MakeHd;
};

// Loads the libraries on the first call. Throws a ToolError (exit status
// 1) naming what is missing when a library or a function cannot be found.
const EfibootFunctions& Efiboot();

}  // namespace nvar::tool
