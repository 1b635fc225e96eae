// NvarBench.efi: times the variable services of the runtime-services table
// in one boot, first the firmware's own, then, after loading NvarDxe.efi
// from the same file system, the driver's: GetVariable of an existing
// variable, GetNextVariableName over every variable, SetVariable of a
// non-volatile and of a volatile variable (each call changes the data, so
// every call writes) and QueryVariableInfo. Time is read from the TSC,
// calibrated against the boot service Stall; each row is the best of five
// runs. Each row is printed as
//   NvarBench: NAME|FIRMWARE_NS|DRIVER_NS|CALLS
// (nanoseconds per call); scripts/firmware_bench.sh prints the table.
#include "firmware/uefi_protocols.h"
#include "nvar/uefi_system_table.h"
#include "nvar/variable_attributes.h"
#include "support/memory.h"
#include "support/ucs2_print.h"

namespace nvar::firmware {
namespace {

constexpr EFI_GUID kBenchGuid = {
    0x6E76A27B, 0x3B1C, 0x4D2E, {0x9F, 0x31, 0x27, 0x42, 0x65, 0x6E, 0x63, 0x68}};
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                       EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kValueSize = 64;
constexpr UINTN kRows = 5;

struct Row {
  const CHAR16* Name;
  UINTN Calls;
};
constexpr Row kRowList[kRows] = {
    {u"GetVariable (hit)", 400},       {u"GetNextVariableName (all)", 40},
    {u"SetVariable (NV update)", 20},  {u"SetVariable (volatile update)", 100},
    {u"QueryVariableInfo", 400}};

struct Bench {
  EFI_SYSTEM_TABLE* St;
  UINT64 TicksPerUs;
  UINT64 Ns[2][kRows];     // per call, firmware then driver
  UINT64 Calls[2][kRows];  // calls made (names enumerated for the walk)
};

UINT64 Tsc() {
  UINT32 low = 0;
  UINT32 high = 0;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  return (static_cast<UINT64>(high) << 32) | low;
}

void Print(Bench& b, const CHAR16* Format, ...) {
  CHAR16 line[200];
  va_list args;
  va_start(args, Format);
  UnicodeVSPrint(line, sizeof(line), Format, args);
  va_end(args);
  auto* out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(b.St->ConOut);
  out->OutputString(out, line);
}

void Calibrate(Bench& b) {
  const UINT64 start = Tsc();
  b.St->BootServices->Stall(100000);
  b.TicksPerUs = (Tsc() - start) / 100000;
  if (b.TicksPerUs == 0) b.TicksPerUs = 1;
}

UINT64 Ns(const Bench& b, UINT64 Ticks, UINT64 Calls) {
  return Calls == 0 ? 0 : Ticks * 1000 / b.TicksPerUs / Calls;
}

void Value(UINT8* Data, UINTN Round) {
  for (UINTN i = 0; i < kValueSize; ++i) Data[i] = static_cast<UINT8>(Round + i);
}

// The best of kRepeats runs of a row: the machine is shared and emulated,
// so a run can be slowed by the host; the fastest run is the service's own
// cost.
constexpr UINTN kRepeats = 5;

struct Sample {
  UINT64 Ticks;
  UINT64 Calls;
};

void Keep(Bench& b, UINTN Column, UINTN RowIndex, Sample Best, UINT64 Reported) {
  b.Ns[Column][RowIndex] = Ns(b, Best.Ticks, Best.Calls);
  b.Calls[Column][RowIndex] = Reported;
}

template <typename Run>
Sample Best(Run&& Once) {
  Sample best{~UINT64{0}, 1};
  for (UINTN r = 0; r < kRepeats; ++r) {
    const UINT64 start = Tsc();
    const UINT64 calls = Once();
    const UINT64 ticks = Tsc() - start;
    if (calls != 0 && ticks / calls < best.Ticks / best.Calls) best = Sample{ticks, calls};
  }
  return best;
}

// One column: the services the table holds now.
void Measure(Bench& b, UINTN Column) {
  EFI_RUNTIME_SERVICES* rt = b.St->RuntimeServices;
  UINT8 data[kValueSize];
  Value(data, 0);
  rt->SetVariable(u"NvarBenchNv", &kBenchGuid, kNv, kValueSize, data);
  rt->SetVariable(u"NvarBenchVolatile", &kBenchGuid, kVolatile, kValueSize, data);

  Keep(b, Column, 0, Best([&] {
    for (UINTN i = 0; i < kRowList[0].Calls; ++i) {
      UINTN size = sizeof(data);
      rt->GetVariable(u"NvarBenchNv", &kBenchGuid, nullptr, &size, data);
    }
    return kRowList[0].Calls;
  }), kRowList[0].Calls);

  UINT64 perWalk = 0;
  const Sample walk = Best([&] {
    UINT64 names = 0;
    for (UINTN i = 0; i < kRowList[1].Calls; ++i) {
      CHAR16 name[256] = {0};
      EFI_GUID guid{};
      for (;;) {
        UINTN size = sizeof(name);
        if (EFI_ERROR(rt->GetNextVariableName(&size, name, &guid))) break;
        ++names;
      }
    }
    perWalk = names / kRowList[1].Calls;
    return names;
  });
  Keep(b, Column, 1, walk, perWalk);

  const CHAR16* setNames[2] = {u"NvarBenchNv", u"NvarBenchVolatile"};
  const UINT32 setAttributes[2] = {kNv, kVolatile};
  UINTN round = 0;
  for (UINTN r = 0; r < 2; ++r) {
    Keep(b, Column, 2 + r, Best([&] {
      for (UINTN i = 0; i < kRowList[2 + r].Calls; ++i) {
        Value(data, ++round);
        rt->SetVariable(setNames[r], &kBenchGuid, setAttributes[r], kValueSize, data);
      }
      return kRowList[2 + r].Calls;
    }), kRowList[2 + r].Calls);
  }

  Keep(b, Column, 4, Best([&] {
    for (UINTN i = 0; i < kRowList[4].Calls; ++i) {
      UINT64 maximum = 0;
      UINT64 remaining = 0;
      UINT64 largest = 0;
      rt->QueryVariableInfo(kNv, &maximum, &remaining, &largest);
    }
    return kRowList[4].Calls;
  }), kRowList[4].Calls);
  rt->SetVariable(u"NvarBenchNv", &kBenchGuid, kNv, 0, nullptr);
  rt->SetVariable(u"NvarBenchVolatile", &kBenchGuid, kVolatile, 0, nullptr);
}

// NvarDxe.efi from the file system the benchmark was loaded from.
EFI_STATUS LoadDriver(Bench& b, EFI_HANDLE ImageHandle) {
  EFI_BOOT_SERVICES* bs = b.St->BootServices;
  void* interface = nullptr;
  EFI_STATUS status = bs->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status)) return status;
  const auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface);
  status = bs->HandleProtocol(loaded->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status)) return status;
  auto* fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_FILE_PROTOCOL* file = nullptr;
  status = fs->OpenVolume(fs, &root);
  if (EFI_ERROR(status)) return status;
  status = root->Open(root, &file, u"\\NvarDxe.efi", EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(status)) return status;
  constexpr UINTN kMaxDriver = 4u << 20;
  void* buffer = nullptr;
  status = bs->AllocatePool(EfiBootServicesData, kMaxDriver, &buffer);
  if (EFI_ERROR(status)) return status;
  UINTN size = kMaxDriver;
  status = file->Read(file, &size, buffer);
  file->Close(file);
  root->Close(root);
  EFI_HANDLE driver = nullptr;
  if (!EFI_ERROR(status)) status = bs->LoadImage(false, ImageHandle, nullptr, buffer, size, &driver);
  if (!EFI_ERROR(status)) status = bs->StartImage(driver, nullptr, nullptr);
  bs->FreePool(buffer);
  return status;
}

}  // namespace
}  // namespace nvar::firmware

extern "C" nvar::EFI_STATUS NvarBenchEntry(nvar::EFI_HANDLE ImageHandle,
                                           nvar::EFI_SYSTEM_TABLE* SystemTable) {
  using namespace nvar;
  using namespace nvar::firmware;
  Bench b{};
  b.St = SystemTable;
  Calibrate(b);
  Print(b, u"NvarBench: TSC %ld ticks per microsecond\r\n", b.TicksPerUs);
  Measure(b, 0);
  const EFI_STATUS loaded = LoadDriver(b, ImageHandle);
  if (EFI_ERROR(loaded)) {
    Print(b, u"NvarBench: NvarDxe.efi did not start (status 0x%lx)\r\n", loaded);
    return loaded;
  }
  Measure(b, 1);
  for (UINTN r = 0; r < kRows; ++r) {
    Print(b, u"NvarBench: %s|%ld|%ld|%ld|%ld\r\n", kRowList[r].Name, b.Ns[0][r], b.Ns[1][r],
          b.Calls[0][r], b.Calls[1][r]);
  }
  return EFI_SUCCESS;
}
