// The configuration tables, the HOB list as laid out byte by byte, the
// DXE memory map and the CMOS ports.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/platform/hob_guids.h"
#include "host/platform/hob_variable_store_builder.h"
#include "host/platform/host_platform.h"
#include "nvar/pi_hob.h"

namespace nvar::host {
namespace {

// Reads are put together byte by byte, low byte first, so they work at offsets that are not
// aligned: bytes AA 55 give 0x55AA. U32 and U64 build on this one and cast before shifting, so the
// upper half is shifted in its full unsigned width.
UINT16 U16(const UINT8* p) { return static_cast<UINT16>(p[0] | p[1] << 8); }
UINT32 U32(const UINT8* p) { return U16(p) | static_cast<UINT32>(U16(p + 2)) << 16; }
UINT64 U64(const UINT8* p) { return U32(p) | static_cast<UINT64>(U32(p + 4)) << 32; }

// Fills slot n of a static array on each call and returns a reference that outlives the test. The
// same n gives the same value again, so a later call can serve as the expected GUID; n must stay
// below 8.
const EFI_GUID& kGuidOf(UINT8 n) {
  static EFI_GUID guids[8];
  guids[n] = EFI_GUID{0xC0FFEE00u + n, 0x1111, 0x2222, {n, 1, 2, 3, 4, 5, 6, 7}};
  return guids[n];
}

// Scans in order and returns the first match. nullptr means that no entry has the GUID, though an
// entry whose table pointer is null looks the same.
void* FindTable(const EFI_CONFIGURATION_TABLE* table, UINTN count, const EFI_GUID& guid) {
  for (UINTN i = 0; i < count; ++i) {
    if (GuidEqual(&table[i].VendorGuid, &guid)) return table[i].VendorTable;
  }
  return nullptr;
}

TEST(PlatformTables, SystemAndSmmConfigurationTablesPublishWhatTheDriverLooksUp) {
  HostPlatform p;
  EFI_SYSTEM_TABLE* st = p.SystemTable();
  EXPECT_EQ(st->BootServices, p.BootServices());
  EXPECT_EQ(st->RuntimeServices, p.RuntimeServices());
  auto* dxe = static_cast<DXE_SERVICES*>(
      FindTable(st->ConfigurationTable, st->NumberOfTableEntries, DXE_SERVICES_TABLE_GUID));
  ASSERT_EQ(dxe, p.DxeServices());
  EXPECT_EQ(FindTable(st->ConfigurationTable, st->NumberOfTableEntries, EFI_HOB_LIST_GUID),
            p.Hobs().List());

  EFI_SMM_SYSTEM_TABLE2* smst = p.Smst();
  auto* rt = static_cast<EFI_RUNTIME_SERVICES*>(
      FindTable(smst->SmmConfigurationTable, smst->NumberOfTableEntries, SMM_RUNTIME_TABLE_GUID));
  // This has to be an ASSERT: a missing table leaves rt null, and the GetVariable call below goes
  // through it.
  ASSERT_EQ(rt, p.SmmRuntimeServices());
  // Until a driver patches it, the SMM runtime table serves no variables.
  UINTN size = 0;
  EXPECT_EQ(rt->GetVariable(u"X", &SMM_VARIABLE_GUID, nullptr, &size, nullptr), EFI_NOT_READY);

  // SmmInstallConfigurationTable adds, replaces and removes.
  const EFI_GUID g = {0x1234, 1, 2, {3}};
  // Only the addresses matter here; two different ones show which installation the table holds.
  int a = 0, b = 0;
  const UINTN before = smst->NumberOfTableEntries;
  ASSERT_EQ(smst->SmmInstallConfigurationTable(smst, &g, &a, sizeof(a)), EFI_SUCCESS);
  // A second table under the same GUID takes the place of the first, so the count grows by one and
  // the lookup gives &b.
  ASSERT_EQ(smst->SmmInstallConfigurationTable(smst, &g, &b, sizeof(b)), EFI_SUCCESS);
  EXPECT_EQ(smst->NumberOfTableEntries, before + 1);
  EXPECT_EQ(FindTable(smst->SmmConfigurationTable, smst->NumberOfTableEntries, g), &b);
  // A null table pointer removes the entry. Repeating the call finds nothing to remove and reports
  // EFI_NOT_FOUND.
  ASSERT_EQ(smst->SmmInstallConfigurationTable(smst, &g, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(smst->NumberOfTableEntries, before);
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &g, nullptr, 0), EFI_NOT_FOUND);
}

TEST(PlatformTables, TablesCanBeLeftOut) {
  // The options go in through the constructor, so they are set first. Counts of zero also show
  // that neither table gets an entry beyond these three.
  HostPlatformOptions o;
  o.PublishHobList = false;
  o.PublishDxeServices = false;
  o.PublishSmmRuntimeTable = false;
  HostPlatform p(o);
  EXPECT_EQ(p.SystemTable()->NumberOfTableEntries, 0u);
  EXPECT_EQ(p.Smst()->NumberOfTableEntries, 0u);
}

TEST(PlatformTables, HobListHasHandoffGuidHobsAndEndInTheirByteLayout) {
  HostPlatform p;
  NvramHobValues plan{0xFF800000, 0xFF840000, 0x40000, 0x2 | 0x8};
  // Both calls return the offset of the HOB's data, not of its header. The offsets are applied to
  // the list base fetched after Seal.
  const size_t nvram = p.Hobs().AddNvramHob(plan);
  const size_t pei = p.Hobs().AddPeiVariableHob(kGuidOf(1), u"Ab", {0xEE});
  p.Seal();
  const UINT8* list = p.Hobs().List();

  // Hand-off HOB: type 1, 56 bytes, end-of-list pointer at 48.
  EXPECT_EQ(U16(list), 0x0001);
  EXPECT_EQ(U16(list + 2), 56);
  // The hand-off HOB stores an absolute address, that of the end HOB itself. The end HOB is a bare
  // 8-byte header, so 8 bytes further on must be exactly the list's size.
  const UINT8* end = reinterpret_cast<const UINT8*>(U64(list + 48));
  EXPECT_EQ(U16(end), EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(end + 8, list + p.Hobs().Size());

  // NVRAM HOB: a GUID HOB of 24 + 28 bytes rounded to 56.
  const UINT8* nvHob = list + nvram - 24;
  EXPECT_EQ(U16(nvHob), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(U16(nvHob + 2), 56);
  EXPECT_TRUE(GuidEqual(nvHob + 8, &kNvramHobGuid));
  EXPECT_EQ(U64(list + nvram + 0), plan.NvAddress);
  EXPECT_EQ(U64(list + nvram + 8), plan.BackupAddress);
  EXPECT_EQ(U32(list + nvram + 16), plan.Size);
  EXPECT_EQ(U32(list + nvram + 24), plan.Layout);
  EXPECT_EQ(p.Hobs().NvramHobLayout(), plan.Layout);

  // PEI variable record: Size = name bytes + extra, vendor, name, extra.
  const UINT8* rec = list + pei;
  EXPECT_TRUE(GuidEqual(rec - 16, &kPeiVariableHobGuid));
  // "Ab" with its terminator is 3 units of 2 bytes, plus 1 extra byte: 6 + 1 = 7. The size field
  // and the vendor GUID are not counted.
  EXPECT_EQ(U16(rec), 7);
  EXPECT_TRUE(GuidEqual(rec + 2, &kGuidOf(1)));
  // The name starts at 2 + 16 = 18, its terminator is at 18 + 4 = 22 and the extra byte follows at
  // 24.
  EXPECT_EQ(U16(rec + 18), u'A');
  EXPECT_EQ(U16(rec + 22), 0);
  EXPECT_EQ(rec[24], 0xEE);
  // Once the list is sealed, adding another HOB throws.
  EXPECT_THROW(p.Hobs().AddGuidHob(kNvramHobGuid, {}), std::logic_error);
}

TEST(PlatformTables, HobVariableStoreRecordsFollowTheirFormsOffsets) {
  for (HobStoreForm form : {HobStoreForm::Authenticated, HobStoreForm::Plain}) {
    const bool auth = form == HobStoreForm::Authenticated;
    SCOPED_TRACE(auth ? "authenticated" : "plain");
    HobVariableStoreBuilder b(form);
    // No State is given here, so the 0x3F checked below is the builder's default; the second
    // record sets its own to tell them apart.
    b.Add({.Name = u"V", .Vendor = kGuidOf(2), .Attributes = 7, .Data = {1, 2, 3}});
    b.Add({.Name = u"W", .Vendor = kGuidOf(3), .Attributes = 3, .Data = {4}, .State = 0x3E});
    const std::vector<UINT8> img = b.Build();
    // The two name-size offsets lead to the same tail: name size (4), data size (4) and vendor
    // GUID (16). So the header is 36 + 24 = 60 or 8 + 24 = 32 bytes.
    const size_t head = auth ? 60 : 32;
    const size_t nameSizeAt = auth ? 36 : 8;
    EXPECT_TRUE(GuidEqual(img.data(), &b.HobName()));
    // The stored size covers the whole image, its 28-byte store header included.
    EXPECT_EQ(U32(&img[16]), img.size());
    EXPECT_EQ(img[20], 0x5A);
    EXPECT_EQ(img[21], 0xFE);
    const UINT8* r = &img[28];
    EXPECT_EQ(U16(r), 0x55AA);
    EXPECT_EQ(r[2], 0x3F);
    EXPECT_EQ(U32(r + 4), 7u);
    // The name size is in bytes and counts the terminator: one letter makes 4.
    EXPECT_EQ(U32(r + nameSizeAt), 4u);
    EXPECT_EQ(U32(r + nameSizeAt + 4), 3u);
    EXPECT_TRUE(GuidEqual(r + nameSizeAt + 8, &kGuidOf(2)));
    EXPECT_EQ(U16(r + head), u'V');
    EXPECT_EQ(r[head + 4], 1);  // data right behind the name
    // The next record starts at the 4-byte boundary behind the data.
    const size_t next = (28 + head + 4 + 3 + 3) / 4 * 4;
    // The record ends at 28 + 60 + 4 + 3 = 95 in the authenticated form and at 67 in the plain
    // one, which round up to 96 and 68.
    EXPECT_EQ(U16(&img[next]), 0x55AA);
    EXPECT_EQ(img[next + 2], 0x3E);
  }
}

TEST(PlatformTables, MemorySpaceDescriptorKnowsTheFlashRegion) {
  HostPlatformOptions o;
  o.FlashSize = 0x80000;
  // Base plus size is 0x100000000, so the region ends exactly at 4 GiB.
  o.FlashBase = 0xFFF80000;
  HostPlatform p(o);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  auto get = p.DxeServices()->GetMemorySpaceDescriptor;
  // An address inside the region yields the descriptor of the whole region, with the region's base
  // and not the address asked for.
  ASSERT_EQ(get(0xFFF80000 + 0x1234, &d), EFI_SUCCESS);
  EXPECT_EQ(d.BaseAddress, 0xFFF80000u);
  EXPECT_EQ(d.Length, 0x80000u);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(get(0x1000, &d), EFI_NOT_FOUND);
  // From here the injected status replaces the result even for an address that lies in the region.
  p.MemoryMap().FailLookups(EFI_DEVICE_ERROR);
  EXPECT_EQ(get(0xFFF80000, &d), EFI_DEVICE_ERROR);
}

TEST(PlatformTables, CmosBytesAreReachedThroughTheIndexAndDataPorts) {
  HostPlatform p;
  auto* smst = p.Smst();
  auto ioRead = reinterpret_cast<EFI_SMM_CPU_IO2>(smst->SmmIo[kSmmIoIoRead]);
  auto ioWrite = reinterpret_cast<EFI_SMM_CPU_IO2>(smst->SmmIo[kSmmIoIoWrite]);
  p.Cmos().Set(0x78, 0x04);
  // The byte written is 0xF8: its low seven bits select 0x78, and the top bit shows up separately
  // in NmiMasked.
  UINT8 index = 0x78 | 0x80;  // NMI mask bit does not select
  ASSERT_EQ(ioWrite(smst->SmmIo, SMM_IO_UINT8, 0x70, 1, &index), EFI_SUCCESS);
  UINT8 value = 0;
  ASSERT_EQ(ioRead(smst->SmmIo, SMM_IO_UINT8, 0x71, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x04);
  EXPECT_TRUE(p.Cmos().NmiMasked());
  UINT8 newValue = 0x55;
  // The index written earlier is still selected after the read, so this store lands in 0x78
  // without selecting it again.
  ASSERT_EQ(ioWrite(smst->SmmIo, SMM_IO_UINT8, 0x71, 1, &newValue), EFI_SUCCESS);
  EXPECT_EQ(p.Cmos().Get(0x78), 0x55);
  // Other ports are refused, and so is the data port at any width but the byte access used above,
  // here 16 bits.
  EXPECT_EQ(ioRead(smst->SmmIo, SMM_IO_UINT8, 0x80, 1, &value), EFI_UNSUPPORTED);
  EXPECT_EQ(ioRead(smst->SmmIo, SMM_IO_UINT16, 0x71, 1, &value), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace nvar::host
