/*
 * Wraps dlopen and dlvsym so that a failure becomes a ToolError carrying the loader's own reason.
 */
#include "tools/formats/shared_library.h"

namespace nvar::tool {
namespace {

ToolError LoadError(const std::string& What) {
  // dlerror clears the message it returns, so one call must serve both the null test and the text.
  const char* why = dlerror();
  return ToolError(kExitDriverError, What + " cannot be loaded" + (why != nullptr ? std::string(": ") + why : ""));
}

}  // namespace

void* OpenSharedLibrary(const char* Soname) {
  void* handle = dlopen(Soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw LoadError(Soname);
  return handle;
}

void* SharedLibrarySymbol(void* Library, const char* Name, const char* Version) {
  void* symbol = dlvsym(Library, Name, Version);
  if (symbol == nullptr) throw LoadError(std::string(Name) + "@" + Version);
  return symbol;
}

}  // namespace nvar::tool
