// `nvar export --edk2` without the driver boot: the image's variables
// turned into the records of a 4 MiB OVMF store (Debian's
// OVMF_VARS_4M.fd layout) holding Microsoft-sized key databases, beside
// its floor, copying the finished store's bytes into a new buffer.
//
// The variables: PK (1,005 bytes), KEK (two certificate lists, 2,565 and
// 1,574 bytes), db (four certificate lists, 6,288 bytes), dbx (one SHA-256
// list of 500 hashes, 24,028 bytes), all time-based authenticated, and
// 40 boot, console and setup variables as a used machine has them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "nvar/efi_guid.h"
#include "tools/formats/edk2_export.h"

namespace nvar::bench {
namespace {

using tool::VariableEntry;

VariableEntry Entry(std::u16string Name, const EFI_GUID& Guid, uint32_t Attributes, size_t Size) {
  VariableEntry e;
  e.Name = std::move(Name);
  e.Guid = Guid;
  e.Attributes = Attributes;
  e.Data.resize(Size);
  for (size_t i = 0; i < Size; ++i) e.Data[i] = static_cast<uint8_t>(i * 131 + Size);
  if (Attributes & 0x20) e.TimeValue = 1741575228;
  return e;
}

std::vector<VariableEntry> MicrosoftSizedImage() {
  constexpr EFI_GUID kVendor = {0x12345678, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
  std::vector<VariableEntry> v = {
      Entry(u"PK", EFI_GLOBAL_VARIABLE, 0x27, 1005),
      Entry(u"KEK", EFI_GLOBAL_VARIABLE, 0x27, 2565 + 1574),
      Entry(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, 6288),
      Entry(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, 28 + 500 * 48),
      Entry(u"BootOrder", EFI_GLOBAL_VARIABLE, 0x7, 16),
      Entry(u"Timeout", EFI_GLOBAL_VARIABLE, 0x7, 2),
      Entry(u"PlatformLang", EFI_GLOBAL_VARIABLE, 0x7, 3),
      Entry(u"Lang", EFI_GLOBAL_VARIABLE, 0x7, 4),
      Entry(u"ConIn", EFI_GLOBAL_VARIABLE, 0x7, 122),
      Entry(u"ConOut", EFI_GLOBAL_VARIABLE, 0x7, 103),
      Entry(u"ErrOut", EFI_GLOBAL_VARIABLE, 0x7, 73),
      Entry(u"MemoryTypeInformation", kVendor, 0x3, 48),
      Entry(u"Setup", kVendor, 0x7, 1200),
  };
  for (int i = 0; i < 8; ++i) {
    char16_t name[] = u"Boot000X";
    name[7] = static_cast<char16_t>(u'0' + i);
    v.push_back(Entry(name, EFI_GLOBAL_VARIABLE, 0x7, 110));
  }
  for (int i = 0; i < 19; ++i) {
    v.push_back(Entry(u"Attempt " + std::u16string(1, static_cast<char16_t>(u'A' + i)), kVendor, 0x3, 1049));
  }
  return v;
}

void BM_Edk2ExportMicrosoftSizedStore(benchmark::State& State) {
  const std::vector<VariableEntry> image = MicrosoftSizedImage();
  for (auto _ : State) {
    std::vector<uint8_t> store = tool::Edk2StoreFor(image, "");
    benchmark::DoNotOptimize(store.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * 540672);
}
BENCHMARK(BM_Edk2ExportMicrosoftSizedStore);

// Floor: the same 540,672 bytes, already made, copied into a new buffer
// that is not initialised first (one pass over the bytes).
void BM_Floor_CopySameStoreBytes(benchmark::State& State) {
  const std::vector<uint8_t> made = tool::Edk2StoreFor(MicrosoftSizedImage(), "");
  for (auto _ : State) {
    std::unique_ptr<uint8_t[]> store(new uint8_t[made.size()]);
    std::memcpy(store.get(), made.data(), made.size());
    benchmark::DoNotOptimize(store.get());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(made.size()));
}
BENCHMARK(BM_Floor_CopySameStoreBytes);

}  // namespace
}  // namespace nvar::bench

BENCHMARK_MAIN();
