/*
 * Makes keys, certificates and signed variable writes by running command-line tools in a temporary
 * directory and reading their output files back as bytes. The shell steps go through one runner
 * that throws on failure, so a test stops at the broken step. Files are the shared state: the name
 * given when a key is made is the stem by which later calls find its .key and .crt, so making
 * comes before signing. A counter numbers the files of signing calls to keep them apart. SignRaw
 * and CountWrite lay out the descriptor bytes themselves and leave the signature to openssl.
 */
#include "tests/auth/key_kit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "nvar/auth_guids.h"

namespace nvar::test {
namespace {

// The {} is the end-of-stream iterator, so an empty file gives an empty vector; a file that cannot
// be opened throws.
ByteVector ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + Path);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}

// Low byte first whatever the host's byte order: 0x0EF1 becomes F1 0E.
void Put16(ByteVector& Out, uint16_t V) {
  Out.push_back(static_cast<uint8_t>(V));
  Out.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(ByteVector& Out, uint32_t V) {
  Put16(Out, static_cast<uint16_t>(V));
  Put16(Out, static_cast<uint16_t>(V >> 16));
}

}  // namespace

KeyKit::KeyKit() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nvar-keys-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable string, which then holds the real
  // path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
}

KeyKit::~KeyKit() {
  // With an error_code a failed removal is not thrown, as an exception leaving a destructor would
  // end the program.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void KeyKit::Run(const std::string& Command) const {
  // The cd lets commands use bare file names. The parentheses make the redirection cover a whole
  // && chain, while a > inside Command still writes its own file.
  const std::string line = "cd '" + dir_ + "' && (" + Command + ") >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + Command);
}

void KeyKit::MakeRoot(const std::string& Name, const std::string& Subject, int Bits,
                      const std::string& Digest, int Days) {
  // -nodes leaves the key unencrypted, so later signing never stops for a passphrase. CA:TRUE with
  // keyCertSign is what lets this certificate issue leaves.
  Run("openssl req -new -x509 -newkey rsa:" + std::to_string(Bits) + " -nodes -" + Digest +
      " -days " + std::to_string(Days) + " -subj '" + Subject + "' -keyout " + Name +
      ".key -out " + Name + ".crt -addext basicConstraints=critical,CA:TRUE" +
      " -addext keyUsage=critical,keyCertSign,digitalSignature && openssl x509 -in " + Name +
      ".crt -outform DER -out " + Name + ".der");
}

void KeyKit::MakeLeaf(const std::string& Name, const std::string& Subject,
                      const std::string& Issuer) {
  // The issuer's .crt and .key must already be in the directory. The extensions go through a file
  // because x509 -req takes them from -extfile; the doubled backslash leaves \n for the shell's
  // printf to turn into line breaks.
  Run("openssl req -new -newkey rsa:2048 -nodes -subj '" + Subject + "' -keyout " + Name +
      ".key -out " + Name + ".csr && printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature\\n' > " +
      Name + ".ext && openssl x509 -req -in " + Name + ".csr -CA " + Issuer + ".crt -CAkey " +
      Issuer + ".key -CAcreateserial -days 3650 -sha256 -extfile " + Name + ".ext -out " + Name +
      ".crt && openssl x509 -in " + Name + ".crt -outform DER -out " + Name + ".der");
}

ByteVector KeyKit::Der(const std::string& Name) const { return ReadAll(File(Name + ".der")); }

ByteVector KeyKit::Esl(const std::string& Name, const std::string& Owner) {
  Run("cert-to-efi-sig-list -g " + Owner + " " + Name + ".crt " + Name + ".esl");
  return ReadAll(File(Name + ".esl"));
}

std::string KeyKit::Save(const std::string& Name, const ByteVector& Bytes) const {
  const std::string path = File(Name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                              static_cast<std::streamsize>(Bytes.size()));
  return path;
}

ByteVector KeyKit::SignList(const std::string& Var, const std::string& Signer,
                            const std::string& EslPath, const std::string& Timestamp,
                            bool Append) {
  const std::string out = "signed" + std::to_string(++counter_) + ".auth";
  Run("sign-efi-sig-list " + std::string(Append ? "-a " : "") + "-t '" + Timestamp + "' -k " +
      Signer + ".key -c " + Signer + ".crt " + Var + " " + EslPath + " " + out);
  return ReadAll(File(out));
}

ByteVector KeyKit::SignListDetached(const std::string& Var, const std::string& Signer,
                                    const std::string& EslPath, const std::string& Timestamp) {
  const std::string n = std::to_string(++counter_);
  // Timestamp, Var and list must be the same in both sign-efi-sig-list calls: the first writes out
  // the bytes to be signed, the last puts the finished signature in front of the list.
  Run("sign-efi-sig-list -t '" + Timestamp + "' -o " + Var + " " + EslPath + " bundle" + n +
      " && openssl smime -sign -binary -in bundle" + n + " -signer " + Signer + ".crt -inkey " +
      Signer + ".key -outform DER -md sha256 -out bundle" + n + ".p7 && sign-efi-sig-list -t '" +
      Timestamp + "' -i bundle" + n + ".p7 " + Var + " " + EslPath + " detached" + n + ".auth");
  return ReadAll(File("detached" + n + ".auth"));
}

// Attributes enter the signed bytes but not the result, so the caller passes them again with the
// write. A delete with attributes 0, for instance, is signed here with 0x20.
ByteVector KeyKit::SignRaw(const std::u16string& Name, const EFI_GUID& Guid, uint32_t Attributes,
                           const ByteVector& Time, const ByteVector& Payload,
                           const std::string& Signer, const std::string& Digest) {
  ByteVector bundle;
  // The name is signed as UTF-16LE code units without a terminator.
  for (char16_t c : Name) Put16(bundle, c);
  const auto* g = reinterpret_cast<const uint8_t*>(&Guid);
  bundle.insert(bundle.end(), g, g + 16);
  Put32(bundle, Attributes);
  bundle.insert(bundle.end(), Time.begin(), Time.end());
  bundle.insert(bundle.end(), Payload.begin(), Payload.end());
  ByteVector signature;
  if (!Signer.empty()) {
    const std::string n = std::to_string(++counter_);
    Save("raw" + n, bundle);
    // -noattr makes the signature cover the digest of the bundle directly, not a set of signed
    // attributes. smime leaves the content out by default, so the verifier has to rebuild the same
    // bundle.
    Run("openssl smime -sign -binary -noattr -in raw" + n + " -signer " + Signer +
        ".crt -inkey " + Signer + ".key -outform DER -md " + Digest + " -out raw" + n + ".p7");
    signature = ReadAll(File("raw" + n + ".p7"));
  }
  ByteVector out = Time;
  // The length counts the 8-byte certificate header, the 16-byte type GUID and the signature, but
  // neither time nor payload: a 1000-byte signature gives 1024, an empty Signer 24.
  Put32(out, static_cast<uint32_t>(24 + signature.size()));
  Put16(out, 0x0200);
  Put16(out, 0x0EF1);
  const auto* type = reinterpret_cast<const uint8_t*>(&EFI_CERT_TYPE_PKCS7_GUID);
  out.insert(out.end(), type, type + 16);
  out.insert(out.end(), signature.begin(), signature.end());
  out.insert(out.end(), Payload.begin(), Payload.end());
  return out;
}

ByteVector KeyKit::Modulus(const std::string& Key) {
  // openssl prints "Modulus=" and hex digits; sed drops the label and xxd turns the digits into
  // raw bytes.
  Run("openssl rsa -in " + Key + ".key -modulus -noout | sed 's/^Modulus=//' | xxd -r -p > " +
      Key + ".modulus");
  return ReadAll(File(Key + ".modulus"));
}

ByteVector KeyKit::ModulusDigest(const std::string& Key) {
  // Called for the file it writes, which the digest command reads; the returned bytes are not
  // needed.
  Modulus(Key);
  Run("openssl dgst -sha256 -binary -out " + Key + ".modulus.sha256 " + Key + ".modulus");
  return ReadAll(File(Key + ".modulus.sha256"));
}

ByteVector KeyKit::CountWrite(const std::string& Key, uint64_t Count, const ByteVector& Payload) {
  ByteVector count;
  Put32(count, static_cast<uint32_t>(Count));
  Put32(count, static_cast<uint32_t>(Count >> 32));
  // The signature covers payload then count, although the result carries the count first and the
  // payload last.
  ByteVector signedBytes = Payload;
  signedBytes.insert(signedBytes.end(), count.begin(), count.end());
  const std::string n = std::to_string(++counter_);
  Save("count" + n, signedBytes);
  Run("openssl dgst -sha256 -sign " + Key + ".key -binary -out count" + n + ".sig count" + n);
  const ByteVector signature = ReadAll(File("count" + n + ".sig"));
  const ByteVector modulus = Modulus(Key);
  ByteVector out = count;
  // Everything after the 8-byte count and before the payload: header 8, two GUIDs 32, modulus 256,
  // signature 256, together 552. The sum holds just for a 2048-bit key.
  Put32(out, 560 - 8);
  Put16(out, 0x0200);
  Put16(out, 0x0EF1);
  const auto* type = reinterpret_cast<const uint8_t*>(&EFI_CERT_TYPE_RSA2048_SHA256_GUID);
  out.insert(out.end(), type, type + 16);
  const auto* hash = reinterpret_cast<const uint8_t*>(&EFI_HASH_ALGORITHM_SHA256_GUID);
  out.insert(out.end(), hash, hash + 16);
  out.insert(out.end(), modulus.begin(), modulus.end());
  out.insert(out.end(), signature.begin(), signature.end());
  out.insert(out.end(), Payload.begin(), Payload.end());
  return out;
}

// Year is little-endian: 2030 is 0x07EE, stored as EE 07. Fields are not range-checked, so tests
// can build invalid dates such as month 13.
ByteVector EfiTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  ByteVector t(16, 0);
  t[0] = static_cast<uint8_t>(Year);
  t[1] = static_cast<uint8_t>(Year >> 8);
  t[2] = static_cast<uint8_t>(Month);
  t[3] = static_cast<uint8_t>(Day);
  t[4] = static_cast<uint8_t>(Hour);
  t[5] = static_cast<uint8_t>(Minute);
  t[6] = static_cast<uint8_t>(Second);
  return t;
}

}  // namespace nvar::test
