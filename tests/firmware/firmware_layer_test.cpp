// The firmware layer's own parts, compiled for the host: the reserved
// pages that stand for SMRAM, the flash over a Block I/O disk, and the SMM
// protocol table's notifications. The layer as a whole runs in the
// machine (firmware_shell_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware/block_flash.h"
#include "firmware/reserved_memory.h"
#include "firmware/smm_protocol_table.h"

namespace nvar::firmware {
namespace {

// Boot services that hand out page-aligned host memory.
EFI_STATUS HostAllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN Pages,
                             EFI_PHYSICAL_ADDRESS* Out) {
  void* p = std::aligned_alloc(kEfiPageSize, Pages * kEfiPageSize);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  *Out = reinterpret_cast<UINTN>(p);
  return EFI_SUCCESS;
}
EFI_STATUS HostFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN) {
  std::free(reinterpret_cast<void*>(Memory));
  return EFI_SUCCESS;
}
EFI_STATUS HostAllocatePool(EFI_MEMORY_TYPE, UINTN Size, void** Out) {
  *Out = std::malloc(Size);
  return *Out != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS HostFreePool(void* Block) {
  std::free(Block);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES HostBootServices() {
  EFI_BOOT_SERVICES bs{};
  bs.AllocatePages = &HostAllocatePages;
  bs.FreePages = &HostFreePages;
  bs.AllocatePool = &HostAllocatePool;
  bs.FreePool = &HostFreePool;
  return bs;
}

TEST(ReservedMemory, HandsOutPagesAndPoolInsideAndTakesBackOnlyItsOwn) {
  const EFI_BOOT_SERVICES bs = HostBootServices();
  ReservedMemory m;
  ASSERT_EQ(ReservedMemoryInit(m, &bs, 8 * kEfiPageSize), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS a = 0, b = 0, c = 0;
  ASSERT_EQ(ReservedAllocatePages(m, 3, &a), EFI_SUCCESS);
  ASSERT_EQ(ReservedAllocatePages(m, 3, &b), EFI_SUCCESS);
  EXPECT_EQ(ReservedAllocatePages(m, 3, &c), EFI_OUT_OF_RESOURCES);  // 2 pages left
  EXPECT_TRUE(ReservedOverlaps(m, reinterpret_cast<void*>(a), 1));
  // A freed run is found again, and a pool block fits in what is left.
  ASSERT_EQ(ReservedFreePages(m, a, 3), EFI_SUCCESS);
  EXPECT_EQ(ReservedFreePages(m, a, 3), EFI_NOT_FOUND);  // twice
  ASSERT_EQ(ReservedAllocatePages(m, 2, &c), EFI_SUCCESS);
  EXPECT_EQ(c, a);
  void* pool = nullptr;
  ASSERT_EQ(ReservedAllocatePool(m, 5000, &pool), EFI_SUCCESS);  // two pages with its head
  EXPECT_EQ(reinterpret_cast<UINTN>(pool) % 16, 0u);
  std::memset(pool, 0xA5, 5000);
  void* last = nullptr;
  EXPECT_EQ(ReservedAllocatePool(m, 1, &last), EFI_SUCCESS);  // the page c left
  void* none = nullptr;
  EXPECT_EQ(ReservedAllocatePool(m, 1, &none), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(ReservedFreePool(m, pool), EFI_SUCCESS);
  EXPECT_EQ(ReservedFreePool(m, pool), EFI_INVALID_PARAMETER);  // its head is gone
  int outside = 0;
  EXPECT_EQ(ReservedFreePool(m, &outside), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReservedFreePool(m, reinterpret_cast<UINT8*>(b) + 8), EFI_INVALID_PARAMETER);
  // The buffer check's question: does a range touch the reserved pages?
  const auto* base = m.Base;
  EXPECT_FALSE(ReservedOverlaps(m, base - 8, 8));
  EXPECT_TRUE(ReservedOverlaps(m, base - 8, 9));
  EXPECT_FALSE(ReservedOverlaps(m, base + 8 * kEfiPageSize, 100));
  EXPECT_TRUE(ReservedOverlaps(m, reinterpret_cast<void*>(~UINTN{0} - 4), 16));  // wraps
  HostFreePages(reinterpret_cast<UINTN>(m.Base), m.Pages);
  HostFreePool(m.Map);
}

// A disk of 512-byte blocks in memory that records what reaches it.
struct FakeDisk {
  EFI_BLOCK_IO_PROTOCOL Protocol{};
  EFI_BLOCK_IO_MEDIA Media{};
  std::vector<UINT8> Bytes;
  int Flushes = 0;
  bool FailWrites = false;
  static FakeDisk* Of(EFI_BLOCK_IO_PROTOCOL* p) { return reinterpret_cast<FakeDisk*>(p); }
  static EFI_STATUS Read(EFI_BLOCK_IO_PROTOCOL* p, UINT32, EFI_LBA Lba, UINTN Size, void* Out) {
    std::memcpy(Out, Of(p)->Bytes.data() + Lba * 512, Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS Write(EFI_BLOCK_IO_PROTOCOL* p, UINT32, EFI_LBA Lba, UINTN Size, const void* In) {
    if (Of(p)->FailWrites) return EFI_DEVICE_ERROR;
    std::memcpy(Of(p)->Bytes.data() + Lba * 512, In, Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS Flush(EFI_BLOCK_IO_PROTOCOL* p) {
    ++Of(p)->Flushes;
    return EFI_SUCCESS;
  }
  explicit FakeDisk(UINTN Size) : Bytes(Size, 0x5A) {
    Media.BlockSize = 512;
    Media.LastBlock = Size / 512 - 1;
    Media.MediaPresent = true;
    Protocol.Media = &Media;
    Protocol.ReadBlocks = &Read;
    Protocol.WriteBlocks = &Write;
    Protocol.FlushBlocks = &Flush;
  }
};
static_assert(offsetof(FakeDisk, Protocol) == 0);

TEST(BlockFlash, ProgramsLikeNorFlashAndWritesThroughToTheDisk) {
  const EFI_BOOT_SERVICES bs = HostBootServices();
  FakeDisk disk(8192);
  BlockFlash flash{};
  ASSERT_EQ(BlockFlashLoad(flash, &bs, &disk.Protocol), EFI_SUCCESS);
  flash.EraseBlockSize = 4096;
  const UINT64 base = kFlashWindowBase;

  UINT8 bytes[4] = {0x0F, 0xF0, 0x00, 0xFF};
  EXPECT_EQ(BlockFlashWrite(flash, base + 510, 4, bytes), EFI_ACCESS_DENIED);  // no window
  flash.WritesEnabled = true;
  ASSERT_EQ(BlockFlashWrite(flash, base + 510, 4, bytes), EFI_SUCCESS);
  // Each byte became old AND new, on the disk too, across the block edge.
  const UINT8 expected[4] = {0x0A, 0x50, 0x00, 0x5A};
  EXPECT_EQ(std::memcmp(disk.Bytes.data() + 510, expected, 4), 0);
  EXPECT_EQ(disk.Flushes, 1);

  // Erases take whole erase blocks only.
  EXPECT_EQ(BlockFlashErase(flash, base + 512, 4096), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockFlashErase(flash, base, 100), EFI_INVALID_PARAMETER);
  ASSERT_EQ(BlockFlashErase(flash, base + 4096, 4096), EFI_SUCCESS);
  EXPECT_EQ(disk.Bytes[4096], 0xFF);
  EXPECT_EQ(disk.Bytes[8191], 0xFF);
  EXPECT_EQ(disk.Bytes[4095], 0x5A);

  // Outside the disk: refused, nothing read or written.
  UINT8 out[8];
  EXPECT_EQ(BlockFlashRead(flash, base + 8190, 4, out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockFlashRead(flash, base - 1, 1, out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockFlashWrite(flash, base + 8192, 1, bytes), EFI_INVALID_PARAMETER);

  // A failed disk write is reported, and Read then answers what the disk
  // holds, not what the write wanted.
  disk.FailWrites = true;
  const UINT8 zero[2] = {0, 0};
  EXPECT_EQ(BlockFlashWrite(flash, base + 4096, 2, zero), EFI_DEVICE_ERROR);
  ASSERT_EQ(BlockFlashRead(flash, base + 4096, 2, out), EFI_SUCCESS);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
  HostFreePages(reinterpret_cast<UINTN>(flash.Image), 2);
}

std::vector<int>* g_calls = nullptr;
EFI_STATUS NotifyA(const EFI_GUID*, void*, EFI_HANDLE) {
  g_calls->push_back(1);
  return EFI_SUCCESS;
}
EFI_STATUS NotifyB(const EFI_GUID*, void*, EFI_HANDLE) {
  g_calls->push_back(2);
  return EFI_SUCCESS;
}

TEST(SmmProtocolTable, NotifiesLaterInstallationsInRegistrationOrder) {
  std::vector<int> calls;
  g_calls = &calls;
  static SmmProtocolTable table{};
  const EFI_GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EFI_HANDLE first = nullptr;
  int iface = 0;
  ASSERT_EQ(SmmProtocolInstall(table, &first, &guid, &iface), EFI_SUCCESS);  // before: no call
  void* reg = nullptr;
  ASSERT_EQ(SmmProtocolNotify(table, &guid, &NotifyA, &reg), EFI_SUCCESS);
  ASSERT_EQ(SmmProtocolNotify(table, &guid, &NotifyB, &reg), EFI_SUCCESS);
  EXPECT_EQ(SmmProtocolInstall(table, &first, &guid, &iface), EFI_INVALID_PARAMETER);  // same handle
  EFI_HANDLE second = nullptr;
  ASSERT_EQ(SmmProtocolInstall(table, &second, &guid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  void* found = nullptr;
  ASSERT_EQ(SmmProtocolLocate(table, &guid, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &iface);
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace nvar::firmware
