// Conversions between the forms people type and the forms the store keeps:
// hex strings and bytes, UTF-8 and UCS-2 variable names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvar::tool {

using Bytes = std::vector<uint8_t>;

// Lower-case hex, two digits a byte, no separators.
std::string ToHex(const Bytes& Data);
// Hex digits in either case; spaces, tabs, newlines and colons between
// bytes are ignored, as is one leading "0x". Nullopt on any other
// character or an odd number of digits.
std::optional<Bytes> ParseHex(std::string_view Text);

// A UTF-8 name as UCS-2 code units (no terminator). Nullopt for malformed
// UTF-8, characters beyond U+FFFF (UCS-2 has none), surrogate code points
// and the character U+0000 (it would end the name early).
std::optional<std::u16string> Utf8ToUcs2(std::string_view Text);
// UCS-2 units as UTF-8; a surrogate unit, which UCS-2 does not define,
// becomes U+FFFD.
std::string Ucs2ToUtf8(std::u16string_view Name);
// False when Name holds a surrogate unit (U+D800 to U+DFFF): its UTF-8 form
// would be another name's too. Every other name converts both ways.
bool HasUtf8Form(std::u16string_view Name);
// Name as UTF-8 for messages, each surrogate unit written as "\uXXXX", so
// that names differing only there read differently.
std::string NameForMessages(std::u16string_view Name);

// UTF-8 text as UCS-2 little-endian bytes with a 0x0000 terminator, as
// variables and load options store text; nullopt as for Utf8ToUcs2.
std::optional<Bytes> Utf8ToUcs2Bytes(std::string_view Text);
// Units UCS-2 little-endian units at Data as UTF-8.
std::string Ucs2BytesToUtf8(const uint8_t* Data, size_t Units);

}  // namespace nvar::tool
