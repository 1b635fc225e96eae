/*
 * Collects fingerprints of certificates whose private keys are public. BuiltInTestKeys starts the
 * map with a fixed entry and the installed certificate, if there is one; ReadKnownTestKeys adds a
 * user's file to a map the caller passes in. Fingerprints from the file are reduced to bare
 * lower-case hex, so that different spellings of one fingerprint meet in the same key.
 */
#include "tools/secureboot/known_test_keys.h"

#include <cctype>
#include <sstream>

#include <filesystem>

#include "tools/cli/tool_error.h"
#include "tools/formats/signature_list_decode.h"
#include "tools/secureboot/signature_list_edit.h"
#include "tools/text/text_codec.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"

namespace nvar::tool {

namespace {

constexpr const char* kSnakeoilCertificate = "/usr/share/ovmf/PkKek-1-snakeoil.pem";
constexpr const char* kSnakeoil =
    "Debian's OVMF snakeoil key (its private key ships in the ovmf package as "
    "PkKek-1-snakeoil.key)";

}  // namespace

KnownTestKeys BuiltInTestKeys() {
  // The fingerprint of the certificate as Debian 12 ships it, and that of
  // the installed package's, should a later build make a new one.
  KnownTestKeys keys = {{"282e8130b7070f107aaecc25d3992ca4440270860b09088792a5075fab0d13f8", kSnakeoil}};
  std::error_code error;
  if (std::filesystem::is_regular_file(kSnakeoilCertificate, error)) {
    // An installed file that cannot be read is passed over; the fixed fingerprint is still
    // returned.
    try {
      if (const auto der = CertificateDer(ReadWholeFile(kSnakeoilCertificate, kExitUsage, kMaxValueBytes, kValueLimitText))) {
        keys[ToHex(Sha256Of(der->data(), der->size()))] = kSnakeoil;
      }
    } catch (const ToolError&) {
    }
  }
  return keys;
}

void ReadKnownTestKeys(const std::string& File, KnownTestKeys& Keys) {
  const auto bytes = ReadWholeFile(File, kExitUsage, kMaxVariableFileBytes, kVariableFileLimitText);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  // Blank and comment lines are counted too, so the number in the error matches the user's file.
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    // Leaving out the first letter matches both "Fingerprint" and "fingerprint". An "=" with no
    // such word before it, as in a description, is left alone.
    if (const size_t eq = line.find('='); eq != std::string::npos && line.find("ingerprint") < eq) {
      line.erase(0, eq + 1);
    }
    size_t at = line.find_first_not_of(" \t\r");
    if (at == std::string::npos) continue;
    std::string hex;
    for (; at < line.size() && (std::isxdigit(static_cast<unsigned char>(line[at])) || line[at] == ':'); ++at) {
      if (line[at] != ':') hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(line[at]))));
    }
    // The digits must end at white space or the line's end, so 64 digits followed by "x" are
    // refused.
    if (hex.size() != 64 || (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at])))) {
      throw UsageError("--known-test-keys " + File + ":" + std::to_string(number) +
                       ": not a SHA-256 fingerprint (64 hex digits, colons allowed)");
    }
    std::string what = line.substr(at);
    const size_t start = what.find_first_not_of(" \t");
    what = start == std::string::npos ? "listed in " + File : what.substr(start);
    while (!what.empty() && std::isspace(static_cast<unsigned char>(what.back()))) what.pop_back();
    // A repeated fingerprint takes the later description, also over a built-in one.
    Keys[hex] = what;
  }
}

}  // namespace nvar::tool
