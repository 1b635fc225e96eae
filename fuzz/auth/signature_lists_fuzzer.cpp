// ValidateSignatureLists and RemoveDuplicateSignatures on arbitrary bytes.
// The first two octets split the rest into an appended payload and the
// existing database; both are exact-size copies, so a read or write past
// either is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "auth/certificate_arena.h"
#include "auth/signature_lists.h"

namespace {

nvar::DriverState& Driver() {
  static std::unique_ptr<uint64_t[]> block(new uint64_t[nvar::kCertificateArenaSize / 8]());
  static nvar::DriverState driver = [] {
    nvar::DriverState d{};
    d.Certificates = nvar::CertificateArenaInit(block.get(), nvar::kCertificateArenaSize);
    return d;
  }();
  return driver;
}

std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
  data += 2;
  size -= 2;
  const size_t newSize = split;
  const size_t existingSize = size - split;
  nvar::DriverState& driver = Driver();

  auto whole = Copy(data, size);
  nvar::UINTN count = 0;
  nvar::ValidateSignatureLists(driver, whole.get(), size, &count);
  if (count > size / 45) __builtin_trap();

  auto fresh = Copy(data, newSize);
  auto existing = Copy(data + newSize, existingSize);
  nvar::UINTN left = newSize;
  const nvar::EFI_STATUS status = nvar::RemoveDuplicateSignatures(
      fresh.get(), &left, existingSize ? existing.get() : nullptr, existingSize);
  if (left > newSize) __builtin_trap();
  // EFI_ALREADY_STARTED exactly when a comparison left nothing.
  if (status == nvar::EFI_ALREADY_STARTED && left != 0) __builtin_trap();
  if (existingSize != 0 && left == 0 && status != nvar::EFI_ALREADY_STARTED) __builtin_trap();
  return 0;
}
