// The functions of libefivar that build and show device paths (load
// options and their text are encoded by the tool itself: see
// load_option.cpp), loaded (dlopen) when a command first needs them: every other
// command starts without mapping and relocating the library. The
// symbols are looked up at the versions the headers below declare them in,
// the ones a link against the library would bind.
#pragma once

extern "C" {
#include <efiboot.h>
#include <efivar.h>
}

namespace nvar::tool {

struct EfibootFunctions {
  decltype(&efidp_format_device_path) FormatDevicePath;
  decltype(&efidp_make_hd) MakeHd;
};

// Loads the library on the first call. Throws a ToolError (exit status 1)
// naming what is missing when the library or a function cannot be found.
const EfibootFunctions& Efiboot();

}  // namespace nvar::tool
