#include "tools/formats/efiboot_functions.h"

#include <dlfcn.h>

#include <string>

#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

// The library's soname and the version its symbols are defined in.
constexpr const char* kEfivar = "libefivar.so.1";
constexpr const char* kEfivarVersion = "libefivar.so.0";

ToolError LoadError(const std::string& What) {
  const char* why = dlerror();
  return ToolError(kExitDriverError, What + " cannot be loaded" + (why != nullptr ? std::string(": ") + why : ""));
}

void* Open(const char* Library) {
  void* handle = dlopen(Library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw LoadError(Library);
  return handle;
}

template <typename Function>
void Bind(void* Library, const char* Name, const char* Version, Function* Out) {
  void* symbol = dlvsym(Library, Name, Version);
  if (symbol == nullptr) throw LoadError(std::string(Name) + "@" + Version);
  *Out = reinterpret_cast<Function>(symbol);
}

EfibootFunctions Load() {
  // The handle stays open for the life of the process.
  void* efivar = Open(kEfivar);
  EfibootFunctions f{};
  Bind(efivar, "efidp_format_device_path", kEfivarVersion, &f.FormatDevicePath);
  Bind(efivar, "efidp_make_generic", kEfivarVersion, &f.MakeGeneric);
  Bind(efivar, "efidp_make_hd", kEfivarVersion, &f.MakeHd);
  return f;
}

}  // namespace

const EfibootFunctions& Efiboot() {
  static const EfibootFunctions functions = Load();
  return functions;
}

}  // namespace nvar::tool
