// SmramArena: the host's SMRAM. One reserved memory block, described to the
// driver as one or more SMRAM ranges, from which the SMM pool and the SMM
// page services allocate. Whether an address is "inside SMRAM" is therefore
// a fact about address ranges, exactly as the driver decides it.
//
// Every byte that no allocation owns holds a position-dependent pattern
// (PatternByte): from the first time an allocation reaches it, after each
// free, and in a guard gap behind every pool block. Bytes no allocation has
// reached yet (from Fresh() to the end) are still the zero pages the arena
// was mapped with; they get the pattern when the first allocation reaches
// them, so an arena sized for the largest store costs only what is used.
// VerifyPattern reports any byte that changed (a pattern byte, or a zero
// byte not reached yet), so a test or fuzzer can prove the driver wrote
// nothing outside what it allocated.
//
// Under AddressSanitizer the bytes no allocation owns (free space, guard
// gaps, pool padding) are also poisoned, so a stray access faults where it
// happens.
//
// Free ranges and blocks are few (the arena is carved by a handful of
// long-lived blocks), so both are kept as arrays sorted by offset: a
// request that takes and gives back pool blocks in the steady state costs
// a binary search and a short move, and no host heap allocation. Which
// address an allocation gets (first fit, lowest address) does not depend
// on that.
//
// Misuse is counted, never fatal: a free of an address the arena never
// handed out, a second free, a pool block released through FreePages (or
// pages through FreePool) or with the wrong page count. Tests read the
// counters.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "nvar/efi_status.h"
#include "nvar/smm_protocols.h"
#include "nvar/uefi_memory.h"

namespace nvar::host {

enum class SmramBlockKind { Pool, Pages, Reserved };

struct SmramBlock {
  size_t Offset;    // from the arena start
  size_t Size;      // bytes asked for
  size_t Span;      // bytes taken, guard included
  SmramBlockKind Kind;
  UINTN Pages;      // page blocks: the page count
};

struct PatternReport {
  size_t Mismatches = 0;                // changed bytes outside every block
  std::optional<size_t> FirstOffset;    // offset from the arena start
  bool Clean() const { return Mismatches == 0; }
};

// The whole arena at one moment: its bytes and its bookkeeping, so a fuzzer
// can put a booted driver back in place instead of booting it again.
struct SmramCheckpoint {
  size_t Size = 0;            // of the arena it was taken of
  std::vector<UINT8> Bytes;   // the bytes below Fresh
  std::map<size_t, size_t> Free;
  size_t Fresh = 0;
  std::map<size_t, SmramBlock> Blocks;
  size_t PoolAllocations = 0, PageAllocations = 0;
};

class SmramArena {
 public:
  static constexpr size_t kPoolAlign = 16;
  static constexpr size_t kPoolGuard = 16;

  // size is rounded up to whole pages; rangeCount >= 1 splits the block into
  // that many adjacent descriptors of (nearly) equal page-aligned size.
  // Without Pattern nothing is filled: allocations read as zero where the
  // driver has not written, and VerifyPattern finds nothing.
  SmramArena(size_t size, size_t rangeCount, bool pattern = true);
  ~SmramArena();
  SmramArena(const SmramArena&) = delete;
  SmramArena& operator=(const SmramArena&) = delete;

  UINT8* Base() const { return base_; }
  size_t Fresh() const { return fresh_; }
  size_t Size() const { return size_; }
  bool Contains(const void* p) const;
  // True when [p, p + size) shares a byte with the arena (size 0: p itself).
  bool Overlaps(const void* p, size_t size) const;
  const std::vector<EFI_SMRAM_DESCRIPTOR>& Ranges() const { return ranges_; }

  // The SMM services' behaviour. Pool blocks are 16-byte aligned, pages
  // 4 KiB aligned. Sizes of 0 pages are refused (EFI_INVALID_PARAMETER).
  EFI_STATUS AllocatePool(UINTN size, void** buffer);
  EFI_STATUS FreePool(void* buffer);
  EFI_STATUS AllocatePages(UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

  // A block for tests, e.g. a "communication buffer" inside SMRAM that a
  // handler must refuse. Its bytes are pattern-filled and, unlike free
  // space, not covered by VerifyPattern; ReservedUnchanged checks them.
  UINT8* Reserve(size_t size);
  bool ReservedUnchanged(const UINT8* block) const;

  // Fault injection: the n-th pool (or page) allocation from now fails with
  // EFI_OUT_OF_RESOURCES (1 = the next); 0 disarms. FailFrom makes every
  // allocation from the n-th on fail.
  void FailPoolAllocation(size_t n, bool andAllLater = false);
  void FailPageAllocation(size_t n, bool andAllLater = false);

  size_t LivePoolBlocks() const;
  size_t LivePageBlocks() const;
  size_t LiveBytes() const;
  size_t PoolAllocations() const { return poolAllocations_; }
  size_t PageAllocations() const { return pageAllocations_; }
  // Frees of unknown or already freed addresses.
  size_t BadFrees() const { return badFrees_; }
  // Blocks released through the other service, or pages with another count.
  size_t WrongServiceFrees() const { return wrongServiceFrees_; }
  // Also counted by the platform: SMRAM blocks handed to boot FreePool.
  void CountWrongServiceFree() { ++wrongServiceFrees_; }

  PatternReport VerifyPattern() const;
  // Restore puts back the bytes, the blocks and the allocation counters of
  // a checkpoint of this arena (armed failures are dropped; misuse counters
  // are kept, so a fault is never hidden).
  SmramCheckpoint Checkpoint() const;
  void Restore(const SmramCheckpoint& Checkpoint);
  // For tests of the pattern check itself: XORs one SMRAM byte with mask,
  // as a stray write would, without tripping AddressSanitizer.
  void Scribble(const void* p, UINT8 mask);
  static UINT8 PatternByte(size_t offset);
  // The live block that starts at offset (from the arena start), if any.
  std::optional<SmramBlock> BlockAt(size_t offset) const;

 private:
  using FreeRange = std::pair<size_t, size_t>;  // offset, length
  using BlockList = std::vector<SmramBlock>;     // by Offset

  std::optional<size_t> Take(size_t span, size_t align);
  void Give(size_t offset, size_t span);
  BlockList::iterator FirstBlockFrom(size_t offset);
  BlockList::const_iterator FirstBlockFrom(size_t offset) const;
  BlockList::iterator FindBlock(size_t offset);
  void InsertBlock(const SmramBlock& block);
  void ReleaseBlock(BlockList::iterator it);
  void FillPattern(size_t offset, size_t length);
  void Expose(size_t offset, size_t length);
  bool Inject(size_t& counter, bool& sticky);
  void Repoison() const;

  UINT8* base_ = nullptr;
  size_t size_ = 0;
  size_t fresh_ = 0;  // bytes from here on were never reached: still zero
  bool pattern_ = true;
  std::vector<EFI_SMRAM_DESCRIPTOR> ranges_;
  std::vector<FreeRange> free_;             // by offset, coalesced
  BlockList blocks_;                        // by offset
  size_t poolFailAt_ = 0, pageFailAt_ = 0;
  bool poolFailSticky_ = false, pageFailSticky_ = false;
  size_t poolAllocations_ = 0, pageAllocations_ = 0;
  size_t badFrees_ = 0, wrongServiceFrees_ = 0;
};

}  // namespace nvar::host
