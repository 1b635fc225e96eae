#include "tools/formats/efiboot_functions.h"

#include "tools/formats/shared_library.h"

namespace nvar::tool {
namespace {

// The library's soname and the version its symbols are defined in.
constexpr const char* kEfivar = "libefivar.so.1";
constexpr const char* kEfivarVersion = "libefivar.so.0";

EfibootFunctions Load() {
  void* efivar = OpenSharedLibrary(kEfivar);
  EfibootFunctions f{};
  BindSharedLibrarySymbol(efivar, "efidp_format_device_path", kEfivarVersion, &f.FormatDevicePath);
  BindSharedLibrarySymbol(efivar, "efidp_make_hd", kEfivarVersion, &f.MakeHd);
  return f;
}

}  // namespace

const EfibootFunctions& Efiboot() {
  static const EfibootFunctions functions = Load();
  return functions;
}

}  // namespace nvar::tool
