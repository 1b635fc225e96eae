// Libraries the tool loads (dlopen) when a command first needs them, so that
// every other command starts without mapping and relocating them.
#pragma once

#include <dlfcn.h>

#include <string>

#include "tools/cli/tool_error.h"

namespace nvar::tool {

// The library by its soname; throws a ToolError (exit status 1) naming it
// and the loader's reason when it cannot be loaded. The handle stays open
// for the life of the process.
void* OpenSharedLibrary(const char* Soname);

// The function Name of Library, at symbol version Version, the one a link
// against the library would bind; throws as OpenSharedLibrary.
void* SharedLibrarySymbol(void* Library, const char* Name, const char* Version);

template <typename Function>
void BindSharedLibrarySymbol(void* Library, const char* Name, const char* Version, Function* Out) {
  *Out = reinterpret_cast<Function>(SharedLibrarySymbol(Library, Name, Version));
}

}  // namespace nvar::tool
