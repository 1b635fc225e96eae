/*
 * Gathers X.509 test inputs from files on disk and from openssl runs. LoadX509Vectors walks the
 * folder that X509VectorFolder finds, reads binary files whole and sends PEM blocks through
 * DecodeBase64, then sorts, so the result does not depend on directory order.
 * MakeOpensslCertificate works in a temporary folder of its own and removes it afterwards.
 * Commands run as shell strings, which is why paths and the subject go through Quote.
 */
#include "tests/auth/certificate_files.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nvar::test {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDefaultFolder = "/usr/lib/python3/dist-packages/cryptography_vectors/x509";

// The exit status is dropped, so a command that fails without output looks the same as one that
// prints nothing.
std::string RunCapture(const std::string& Command) {
  std::string out;
  FILE* pipe = popen(Command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// A file that cannot be opened gives an empty result, not an error.
Bytes ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Bytes DecodeBase64(const std::string& Text) {
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : Text) {
    const int v = Base64Value(c);
    // Line breaks and '=' padding have no value and are skipped; leftover bits at the end of the
    // text are not output.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // 'T' (19) and 'W' (22) make 1238 in 12 bits; 1238 >> 4 is 77, the first byte, and the low 4
      // bits wait for the next character.
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

std::vector<Bytes> PemCertificates(const fs::path& Path) {
  std::ifstream in(Path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  std::vector<Bytes> blocks;
  for (size_t at = s.find(begin); at != std::string::npos; at = s.find(begin, at)) {
    const size_t body = at + begin.size();
    const size_t stop = s.find(end, body);
    // A block without its END line ends the search, but the blocks before it are kept.
    if (stop == std::string::npos) break;
    blocks.push_back(DecodeBase64(s.substr(body, stop - body)));
    // The search must resume behind this block, or it would find the same BEGIN line again.
    at = stop + end.size();
  }
  return blocks;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, a quoted quote
  // added, and reopened: a'b becomes 'a'\''b'.
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::optional<fs::path> X509VectorFolder() {
  const std::string listed =
      RunCapture("dpkg -L python3-cryptography-vectors 2>/dev/null | grep '/x509$' | head -n 1");
  // The captured line still ends in a newline, which would otherwise become part of the path.
  fs::path folder = listed.empty() ? fs::path(kDefaultFolder)
                                   : fs::path(listed.substr(0, listed.find_last_not_of("\n") + 1));
  if (!fs::is_directory(folder)) return std::nullopt;
  return folder;
}

std::vector<VectorFile> LoadX509Vectors(const fs::path& Folder) {
  std::vector<VectorFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(Folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    const std::string name = fs::relative(entry.path(), Folder).string();
    if (ext == ".der" || ext == ".crt") {
      files.push_back({name, ReadFile(entry.path())});
    } else if (ext == ".pem") {
      const std::vector<Bytes> blocks = PemCertificates(entry.path());
      for (size_t i = 0; i < blocks.size(); ++i) {
        files.push_back(
            {blocks.size() == 1 ? name : name + "#" + std::to_string(i + 1), blocks[i]});
      }
    }
  }
  // Names compare as plain strings, so "a.pem#10" comes before "a.pem#2".
  std::sort(files.begin(), files.end(),
            [](const VectorFile& a, const VectorFile& b) { return a.Name < b.Name; });
  return files;
}

std::string RunOpenssl(const std::string& Arguments) {
  return RunCapture("openssl " + Arguments + " 2>/dev/null");
}

bool OpensslAvailable() { return std::system("openssl version >/dev/null 2>&1") == 0; }

std::optional<Bytes> MakeOpensslCertificate(const std::string& KeyArgs, const std::string& Subject,
                                            const std::vector<std::string>& Extensions) {
  std::string pattern = (fs::temp_directory_path() / "nvar-cert-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const fs::path dir = pattern;
  {
    // The enclosing block closes the stream, so the configuration is on disk before openssl reads
    // it.
    std::ofstream config(dir / "req.cnf");
    config << "[req]\ndistinguished_name = dn\nx509_extensions = ext\nprompt = no\n"
              "[dn]\n[ext]\n";
    // The lines land in [ext] because that section header is written last.
    for (const std::string& line : Extensions) config << line << "\n";
  }
  // -nodes leaves the key unencrypted, so openssl does not ask for a passphrase.
  const std::string command = "openssl req -x509 -newkey " + KeyArgs + " -nodes -keyout " +
                              Quote((dir / "key.pem").string()) + " -days 3650 -sha256 -subj " +
                              Quote(Subject) + " -config " + Quote((dir / "req.cnf").string()) +
                              " -outform DER -out " + Quote((dir / "cert.der").string()) +
                              " >/dev/null 2>&1";
  std::optional<Bytes> result;
  // The certificate has to be read before the folder goes; a failed run skips this but still
  // reaches the cleanup.
  if (std::system(command.c_str()) == 0) result = ReadFile(dir / "cert.der");
  fs::remove_all(dir);
  return result;
}

}  // namespace nvar::test
