// Test inputs for the certificate parser: the X.509 collection of Debian's
// python3-cryptography-vectors (DER files and the certificates of PEM
// files) and certificates that openssl makes at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nvar::test {

using Bytes = std::vector<uint8_t>;

struct VectorFile {
  std::string Name;  // relative to the collection, with "#n" for the n-th PEM block
  Bytes Der;
};

// The collection's folder (from dpkg, else the usual path); nullopt when the
// package is not installed.
std::optional<std::filesystem::path> X509VectorFolder();

// Every *.der and *.crt file as is, and every CERTIFICATE block of every
// *.pem file decoded; sorted by name.
std::vector<VectorFile> LoadX509Vectors(const std::filesystem::path& Folder);

// Runs openssl to make a self-signed certificate; KeyArgs are the
// "req -newkey" arguments, passed to the shell as they are (e.g.
// "rsa:2048" or "ec -pkeyopt ec_paramgen_curve:P-256"). Extra configuration lines go
// into the request's extension section. nullopt when openssl fails.
std::optional<Bytes> MakeOpensslCertificate(const std::string& KeyArgs, const std::string& Subject,
                                            const std::vector<std::string>& Extensions);

bool OpensslAvailable();
// The standard output of "openssl Arguments" (stderr dropped).
std::string RunOpenssl(const std::string& Arguments);

}  // namespace nvar::test
