// The checks a command runs before it lets the driver write an image: a
// write must never erase what is readable now. Two kinds of damage make the
// driver's next write do that, and both refuse the write (exit status 3,
// nothing written) until the user chooses:
//
// - a damaged store volume header (image_scan.h): the areas were recovered
//   from the other area's header, or a second area could not be read. The
//   driver would format the area whose header disagrees, or write the
//   current copy's content into the wrong area. --format is the choice to
//   go on: a recovered header is then written anew from the other's.
// - a store walk that ends at a broken record with intact records behind
//   it (records_by_signature.h): the next reclaim drops every variable
//   behind the break. --force is the choice to go on and lose them;
//   `nvar salvage` copies them into a fresh image instead.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include "tools/image/image_scan.h"

namespace nvar::tool {

// --help of --format and --force on every writing command.
inline constexpr const char* kFormatWriteHelp =
    "let the driver format store areas that hold no usable copy (their content is lost), and write "
    "despite a damaged volume header (a recovered length is written as the other area's)";
inline constexpr const char* kForceWriteHelp =
    "write although the store walk ends at a damaged record with intact records behind it "
    "(the write drops their variables; `nvar salvage` recovers them instead)";

struct WriteChoices {
  bool Format = false;  // --format
  bool Force = false;   // --force
};

// Throws an image ToolError when a write on Image (the file's bytes, as
// Layout found them) would erase something readable and Choices do not
// accept that.
void RefuseUnsafeWrite(const std::string& Path, std::span<const uint8_t> Image, const ImageLayout& Layout,
                       const WriteChoices& Choices);

// The warning a reading command prints for a damaged header (nothing when
// there is none).
void WarnHeaderDamage(const std::string& Path, const ImageLayout& Layout, std::ostream& Err);

}  // namespace nvar::tool
