/*
 * Produces test keys, certificates and signatures by running command-line tools and reading back
 * the files they write. The first use of SignatureMaterial::Get in a process makes sure the shared
 * certificate directory exists; after that, names are simply turned into paths inside it. The
 * signing functions write their input into the caller's Scratch directory, build a shell command
 * from quoted paths, run it and return the output file's bytes. Their file names are mostly fixed,
 * so a later call with the same Scratch overwrites the files of an earlier one, but not the bytes
 * already returned. A tool that fails surfaces as std::runtime_error.
 */
#include "tests/host/signature_material.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace nvar::host::testing {
namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // A default-constructed iterator marks the end of the stream, so an empty file gives an empty
  // vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, since the stream's error state persists through the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void Run(const std::string& command) {
  // The parentheses make the redirection cover the whole command, even one with several parts. The
  // tools' output is dropped, so the exception names the command instead.
  const std::string quiet = "(" + command + ") >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

namespace {

// Keeps spaces and shell characters literal. The text itself must not contain a single quote,
// which would end the quoting.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Generates into a private directory, then renames it into place: test
// processes running at once either win the rename or use the winner's.
fs::path EnsureMaterial() {
  const fs::path dir = NVAR_SIGNATURE_MATERIAL_DIR;
  // The marker file is written last, so finding it means the directory is whole.
  if (fs::exists(dir / "complete")) return dir;
  fs::create_directories(dir.parent_path());
  // The temporary directory sits beside the final one, so the rename stays within one file system.
  // The process id keeps concurrent processes apart, and the removal below clears what an earlier
  // process with the same id may have left.
  const fs::path tmp = dir.string() + ".tmp." + std::to_string(getpid());
  fs::remove_all(tmp);
  Run(std::string("sh ") + Quote(NVAR_SIGNATURE_MATERIAL_SCRIPT) + " " + Quote(tmp.string()));
  // Written before the rename, so that the directory appears under its final name with the marker
  // already in it.
  WriteFile(tmp / "complete", {});
  std::error_code ec;
  // Renaming onto a directory that has files in it fails, which is the normal outcome for a
  // process that lost the race. The error code keeps that from throwing; the check for the marker
  // below then tells a lost race from a real failure.
  fs::rename(tmp, dir, ec);
  if (ec) fs::remove_all(tmp);
  if (!fs::exists(dir / "complete")) throw std::runtime_error("no signature material");
  return dir;
}

Bytes Digest(const Bytes& data, const EVP_MD* md) {
  // The length comes from the algorithm: 32, 48 or 64 bytes for the three used below.
  Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1) {
    throw std::runtime_error("EVP_Digest failed");
  }
  return out;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  // Testing i + 1 against the size avoids subtracting from an empty string's zero length. An odd
  // last digit is dropped: "BA7" gives the single byte 0xBA.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<UINT8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string Capture(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // The exit status is known only once the pipe is closed, so output already collected is thrown
  // away if the command failed. Only standard output is captured.
  if (pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

}  // namespace

const SignatureMaterial& SignatureMaterial::Get() {
  // Initialised once per process, even with several threads. If EnsureMaterial throws, the object
  // stays unset and the next call tries again.
  static const SignatureMaterial material(EnsureMaterial());
  return material;
}

std::string SignatureMaterial::Key(const std::string& name) const {
  return (dir_ / (name + ".key")).string();
}
std::string SignatureMaterial::Crt(const std::string& name) const {
  return (dir_ / (name + ".crt")).string();
}
Bytes SignatureMaterial::Der(const std::string& name) const {
  return ReadFile(dir_ / (name + ".der"));
}

Bytes SignatureMaterial::Modulus(const std::string& name) const {
  // "Modulus=HEX\n"
  std::string text = Capture("openssl x509 -noout -modulus -in " + Quote(Crt(name)));
  const size_t eq = text.find('=');
  if (eq == std::string::npos) throw std::runtime_error("no modulus");
  // Leaves the hex digits behind the equals sign; the line ending is stripped next, since FromHex
  // expects nothing but digits. A 2048-bit modulus has 512 of them and gives 256 bytes.
  text = text.substr(eq + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return FromHex(text);
}

Bytes SignatureMaterial::Identity(const std::string& commonName, const std::string& top) const {
  Scratch scratch;
  const std::string tbs = scratch.Path("tbs.der");
  // Offset 4 skips the certificate's outer SEQUENCE header, which takes 4 bytes when the content
  // is 256 to 65535 bytes long. The element found there is the TBSCertificate, written out with
  // its own header.
  Run("openssl asn1parse -inform DER -in " + Quote((dir_ / (top + ".der")).string()) +
      " -strparse 4 -noout -out " + Quote(tbs));
  Bytes input(commonName.begin(), commonName.end());
  const Bytes tbsBytes = ReadFile(tbs);
  input.insert(input.end(), tbsBytes.begin(), tbsBytes.end());
  WriteFile(scratch.Path("identity.in"), input);
  const std::string hex =
      Capture("openssl dgst -sha256 -r " + Quote(scratch.Path("identity.in")));
  // With -r the digest comes first on the line and the file name after it, so the first 64 hex
  // digits are the 32 bytes.
  return FromHex(hex.substr(0, 64));
}

Scratch::Scratch() {
  std::string templ = (fs::temp_directory_path() / "nvar-sig-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and templ holds the
  // real name only afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
}

Scratch::~Scratch() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Bytes SmimeSign(Scratch& scratch, const Bytes& message, const std::string& signer,
                const SmimeOptions& options) {
  const SignatureMaterial& m = SignatureMaterial::Get();
  WriteFile(scratch.Path("smime.in"), message);
  std::string command = "openssl " + options.Tool + " -sign -binary -outform DER -md " + options.Md +
                        " -in " + Quote(scratch.Path("smime.in")) + " -signer " +
                        Quote(m.Crt(signer)) + " -inkey " + Quote(m.Key(signer)) + " -out " +
                        Quote(scratch.Path("smime.der"));
  if (options.NoAttributes) command += " -noattr";
  for (const std::string& c : options.CoSigners) {
    // Each -inkey belongs to the -signer before it, so the two are added as a pair.
    command += " -signer " + Quote(m.Crt(c)) + " -inkey " + Quote(m.Key(c));
  }
  if (!options.Carry.empty()) {
    // The certificates go into one file because PEM blocks can simply be joined. They are carried
    // in the output without signing anything.
    std::string bundle;
    for (const std::string& c : options.Carry) {
      const Bytes pem = ReadFile(m.Crt(c));
      bundle.append(pem.begin(), pem.end());
    }
    WriteFile(scratch.Path("carry.pem"), Bytes(bundle.begin(), bundle.end()));
    command += " -certfile " + Quote(scratch.Path("carry.pem"));
  }
  Run(command);
  return ReadFile(scratch.Path("smime.der"));
}

// The year is stored low byte first: 0x07E9 is 2025. Seven bytes of date and time and nine zeros
// make the 16 bytes of an EFI_TIME, and they must stay in step with kTimestamp.
Bytes TimestampBytes() {
  // 2025-01-02 03:04:05: Year, Month, Day, Hour, Minute, Second, then zeros.
  return Bytes{0xE9, 0x07, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

Bytes AuthMessage(const std::string& asciiName, const EFI_GUID& vendor, UINT32 attributes,
                  const Bytes& timestamp, const Bytes& payload) {
  Bytes out;
  // Adding a zero high byte is right for ASCII only: "PK" becomes 50 00 4B 00.
  for (char c : asciiName) {
    out.push_back(static_cast<UINT8>(c));
    out.push_back(0);
  }
  const auto* g = reinterpret_cast<const UINT8*>(&vendor);
  out.insert(out.end(), g, g + sizeof(EFI_GUID));
  // Low byte first, whatever the host's order: 0x27 becomes 27 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<UINT8>(attributes >> (8 * i)));
  out.insert(out.end(), timestamp.begin(), timestamp.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes SignatureList(Scratch& scratch, const std::string& name) {
  const std::string esl = scratch.Path(name + ".esl");
  Run("cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 " +
      Quote(SignatureMaterial::Get().Crt(name)) + " " + Quote(esl));
  return ReadFile(esl);
}

namespace {

std::string SignEfiSigListCommand(Scratch& scratch, const std::string& var, const Bytes& payload,
                                  const std::string& options, const std::string& out) {
  // The payload is written while the command is being built, so the command must run before
  // another call with this scratch directory replaces the file. The options arrive as several
  // arguments, already quoted by the caller.
  WriteFile(scratch.Path("payload.esl"), payload);
  return "sign-efi-sig-list -t " + Quote(kTimestamp) + " " + options + " " + var + " " +
         Quote(scratch.Path("payload.esl")) + " " + Quote(out);
}

}  // namespace

Bytes SignEfiSigList(Scratch& scratch, const std::string& var, const Bytes& payload,
                     const std::string& signer) {
  const SignatureMaterial& m = SignatureMaterial::Get();
  const std::string out = scratch.Path("signed.auth");
  Run(SignEfiSigListCommand(scratch, var, payload,
                            "-c " + Quote(m.Crt(signer)) + " -k " + Quote(m.Key(signer)), out));
  return ReadFile(out);
}

Bytes SignEfiSigListImport(Scratch& scratch, const std::string& var, const Bytes& payload,
                           const Bytes& importSignature) {
  WriteFile(scratch.Path("import.der"), importSignature);
  const std::string out = scratch.Path("imported.auth");
  Run(SignEfiSigListCommand(scratch, var, payload, "-i " + Quote(scratch.Path("import.der")),
                            out));
  return ReadFile(out);
}

Bytes SignEfiSigListBundle(Scratch& scratch, const std::string& var, const Bytes& payload) {
  const std::string out = scratch.Path("bundle.bin");
  // -o needs no key or certificate, so none is passed.
  Run(SignEfiSigListCommand(scratch, var, payload, "-o", out));
  return ReadFile(out);
}

Bytes CertDataOf(const Bytes& auth) {
  // The descriptor starts with a 16-byte EFI_TIME, followed by an 8-byte certificate header and a
  // 16-byte type GUID, so CertData begins at 40.
  if (auth.size() < 40) throw std::runtime_error("short authentication descriptor");
  // The top byte is widened to unsigned first; as an int, a value of 0x80 or more would be shifted
  // into the sign bit.
  const UINT32 length = auth[16] | (auth[17] << 8) | (auth[18] << 16) | (UINT32{auth[19]} << 24);
  if (length < 24 || length + 16u > auth.size()) throw std::runtime_error("bad dwLength");
  // dwLength counts from offset 16 and includes the 24 bytes of header and GUID: a length of 1024
  // gives bytes 40 to 1039, which is 1000 bytes, and 24 gives an empty result. Whatever follows,
  // such as the payload, is left out.
  return Bytes(auth.begin() + 40, auth.begin() + 16 + length);
}

Bytes Sha256(const Bytes& data) { return Digest(data, EVP_sha256()); }
Bytes Sha384(const Bytes& data) { return Digest(data, EVP_sha384()); }
Bytes Sha512(const Bytes& data) { return Digest(data, EVP_sha512()); }

}  // namespace nvar::host::testing
