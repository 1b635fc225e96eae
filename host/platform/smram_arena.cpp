#include "host/platform/smram_arena.h"

#include "host/huge_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NVAR_SMRAM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define NVAR_SMRAM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define NVAR_SMRAM_POISON(p, n) ((void)(p), (void)(n))
#define NVAR_SMRAM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace nvar::host {
namespace {

constexpr size_t kPage = kEfiPageSize;
// Page blocks are followed by one untouched guard page.
constexpr size_t kPageGuard = kPage;
constexpr UINT64 kSmramClosedCached = 0x2 | 0x8;

// Every alignment here is a power of two.
size_t RoundUp(size_t value, size_t align) { return (value + align - 1) & ~(align - 1); }

}  // namespace

SmramArena::SmramArena(size_t size, size_t rangeCount, bool pattern) : pattern_(pattern) {
  if (size == 0 || rangeCount == 0) throw std::invalid_argument("SMRAM needs a size and a range");
  size_ = RoundUp(size, kPage);
  const size_t pages = size_ / kPage;
  if (rangeCount > pages) throw std::invalid_argument("more SMRAM ranges than pages");
  // Anonymous pages read as zero and cost nothing until touched.
  void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<UINT8*>(mapped);
  AdviseHugePages(base_, size_);
  // Under AddressSanitizer every byte no allocation owns is poisoned, so a
  // stray access faults at once; the pattern catches the rest.
  NVAR_SMRAM_POISON(base_, size_);
  free_.reserve(16);
  free_.push_back(FreeRange{0, size_});
  blocks_.reserve(64);
  size_t start = 0;
  for (size_t i = 0; i < rangeCount; ++i) {
    size_t length = (pages / rangeCount) * kPage;
    if (i + 1 == rangeCount) length = size_ - start;
    const UINT64 address = reinterpret_cast<UINT64>(base_ + start);
    ranges_.push_back(EFI_SMRAM_DESCRIPTOR{address, address, length, kSmramClosedCached});
    start += length;
  }
}

SmramArena::~SmramArena() {
  // The poison marks belong to the addresses, not to the mapping, so they are cleared before these
  // addresses can be mapped again for something else.
  NVAR_SMRAM_UNPOISON(base_, size_);
  munmap(base_, size_);
}

bool SmramArena::Contains(const void* p) const {
  const auto* b = static_cast<const UINT8*>(p);
  return b >= base_ && b < base_ + size_;
}

bool SmramArena::Overlaps(const void* p, size_t size) const {
  const auto start = reinterpret_cast<uintptr_t>(p);
  const auto lo = reinterpret_cast<uintptr_t>(base_);
  const uintptr_t hi = lo + size_;
  // An empty range has no bytes to share, so only the position of p counts; the end test below
  // would miss p == base_, where end equals lo.
  if (size == 0) return start >= lo && start < hi;
  const uintptr_t end = start + size;
  if (end < start) return start < hi;  // wraps: covers everything above start
  return start < hi && end > lo;
}

// The pattern of a 256-byte block that starts at a multiple of 256 is its
// first byte XOR the position in the block, so whole blocks are filled in
// one pass each; only the unaligned ends go byte by byte.
void SmramArena::FillPattern(size_t offset, size_t length) {
  // Without the pattern the bytes keep what they held; only the poisoning is done.
  if (!pattern_) {
    NVAR_SMRAM_POISON(base_ + offset, length);
    return;
  }
  NVAR_SMRAM_UNPOISON(base_ + offset, length);
  const size_t end = offset + length;
  size_t i = offset;
  for (; i < end && (i & 0xFF) != 0; ++i) base_[i] = PatternByte(i);
  for (; end - i >= 256; i += 256) {
    const UINT8 first = PatternByte(i);
    UINT8* block = base_ + i;
    // For the block at 0x100, first is 0xA4, so byte 3 becomes 0xA7, the same as
    // PatternByte(0x103). This holds because the upper offset bits are constant within an aligned
    // block.
    for (size_t k = 0; k < 256; ++k) block[k] = static_cast<UINT8>(first ^ k);
  }
  for (; i < end; ++i) base_[i] = PatternByte(i);
  NVAR_SMRAM_POISON(base_ + offset, length);
}

SmramCheckpoint SmramArena::Checkpoint() const {
  SmramCheckpoint c;
  // Bytes beyond fresh_ were never reached and are still zero.
  c.Size = size_;
  // The copy also reads free space and guards, which are normally poisoned, so everything below
  // fresh_ is opened first and Repoison closes it again.
  NVAR_SMRAM_UNPOISON(base_, fresh_);
  c.Bytes.assign(base_, base_ + fresh_);
  Repoison();
  c.Free = std::map<size_t, size_t>(free_.begin(), free_.end());
  c.Fresh = fresh_;
  // blocks_ is sorted by offset, so each entry belongs at the end of the map and the hint saves
  // the search.
  for (const SmramBlock& block : blocks_) c.Blocks.emplace_hint(c.Blocks.end(), block.Offset, block);
  c.PoolAllocations = poolAllocations_;
  c.PageAllocations = pageAllocations_;
  return c;
}

void SmramArena::Restore(const SmramCheckpoint& c) {
  // Checked before anything changes, so a refused checkpoint leaves the arena as it was.
  if (c.Size != size_ || c.Bytes.size() != c.Fresh) {
    throw std::invalid_argument("checkpoint of another SMRAM");
  }
  NVAR_SMRAM_UNPOISON(base_, size_);
  std::memcpy(base_, c.Bytes.data(), c.Fresh);
  // Bytes reached since the checkpoint go back to zero, because VerifyPattern expects zero from
  // fresh_ on. If fresh_ was lower than the checkpoint's, the copy above has already covered the
  // difference.
  if (fresh_ > c.Fresh) std::memset(base_ + c.Fresh, 0, fresh_ - c.Fresh);
  free_.assign(c.Free.begin(), c.Free.end());
  fresh_ = c.Fresh;
  blocks_.clear();
  for (const auto& [offset, block] : c.Blocks) blocks_.push_back(block);
  poolAllocations_ = c.PoolAllocations;
  pageAllocations_ = c.PageAllocations;
  poolFailAt_ = pageFailAt_ = 0;
  poolFailSticky_ = pageFailSticky_ = false;
  Repoison();
}

// Everything poisoned but the bytes each block was asked for.
void SmramArena::Repoison() const {
  NVAR_SMRAM_POISON(base_, size_);
  // Only Size bytes are opened, not Span, so padding and guard stay poisoned.
  for (const SmramBlock& block : blocks_) NVAR_SMRAM_UNPOISON(base_ + block.Offset, block.Size);
}

void SmramArena::Expose(size_t offset, size_t length) {
  NVAR_SMRAM_UNPOISON(base_ + offset, length);
}

// Mixing in the higher offset bytes makes neighbouring 256-byte blocks differ, so data copied from
// one to the next shows up. Offset 0x1234 gives 0xA5 ^ 0x34 ^ 0x12 = 0x83.
UINT8 SmramArena::PatternByte(size_t offset) {
  return static_cast<UINT8>(0xA5 ^ offset ^ (offset >> 8) ^ (offset >> 16));
}

// Returns the lowest fitting offset, or nullopt with nothing changed. What alignment skips in
// front and what is left behind both stay free: a span of 0x2000 aligned to 0x1000, taken from the
// range at 0x30 of length 0x3000, starts at 0x1000 and leaves 0x30..0xFFF and 0x3000..0x302F.
std::optional<size_t> SmramArena::Take(size_t span, size_t align) {
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    const size_t rangeStart = it->first;
    const size_t start = RoundUp(rangeStart, align);
    const size_t end = rangeStart + it->second;
    // The first test catches a RoundUp that wrapped. The second must come before the subtraction,
    // which would otherwise wrap to a huge length when alignment moves start past the end.
    if (start < rangeStart || start > end || end - start < span) continue;
    // The first allocation that reaches fresh bytes lays the pattern there.
    if (start + span > fresh_) {
      // Filling starts at fresh_, not at start, so a gap skipped for alignment gets the pattern
      // too and no zero bytes remain below fresh_.
      FillPattern(fresh_, start + span - fresh_);
      fresh_ = start + span;
    }
    const bool before = start > rangeStart;
    const bool behind = start + span < end;
    const FreeRange tail{start + span, end - (start + span)};
    if (before) {
      // The front part is shortened before the insert, since inserting into the vector can
      // invalidate the iterator.
      it->second = start - rangeStart;
      if (behind) free_.insert(std::next(it), tail);
    } else if (behind) {
      *it = tail;
    } else {
      free_.erase(it);
    }
    return start;
  }
  return std::nullopt;
}

// The released range joins the free range that ends where it starts and
// the one that starts where it ends.
void SmramArena::Give(size_t offset, size_t span) {
  // Refilling on release means that a later write through a stale pointer shows up as a mismatch.
  FillPattern(offset, span);
  const auto next = std::lower_bound(
      free_.begin(), free_.end(), offset,
      [](const FreeRange& range, size_t at) { return range.first < at; });
  const bool joinsNext = next != free_.end() && offset + span == next->first;
  if (next != free_.begin()) {
    const auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      // With free ranges {0, 0x40} and {0x60, 0x20}, giving back 0x40..0x5F grows the first to
      // 0x60 and then, by joining the next, to 0x80. The next range's length is added before its
      // entry is erased.
      prev->second += span;
      if (joinsNext) {
        prev->second += next->second;
        free_.erase(next);
      }
      return;
    }
  }
  if (joinsNext) {
    next->first = offset;
    next->second += span;
    return;
  }
  free_.insert(next, FreeRange{offset, span});
}

SmramArena::BlockList::iterator SmramArena::FirstBlockFrom(size_t offset) {
  return std::lower_bound(blocks_.begin(), blocks_.end(), offset,
                          [](const SmramBlock& block, size_t at) { return block.Offset < at; });
}

SmramArena::BlockList::const_iterator SmramArena::FirstBlockFrom(size_t offset) const {
  return std::lower_bound(blocks_.begin(), blocks_.end(), offset,
                          [](const SmramBlock& block, size_t at) { return block.Offset < at; });
}

// Matches only the exact start of a block, so an address in the middle of one counts as unknown to
// the free functions.
SmramArena::BlockList::iterator SmramArena::FindBlock(size_t offset) {
  const auto it = FirstBlockFrom(offset);
  return it != blocks_.end() && it->Offset == offset ? it : blocks_.end();
}

std::optional<SmramBlock> SmramArena::BlockAt(size_t offset) const {
  const auto it = FirstBlockFrom(offset);
  if (it == blocks_.end() || it->Offset != offset) return std::nullopt;
  return *it;
}

void SmramArena::InsertBlock(const SmramBlock& block) {
  blocks_.insert(FirstBlockFrom(block.Offset), block);
}

void SmramArena::ReleaseBlock(BlockList::iterator it) {
  // The span is given back first, because erasing the entry shifts the later blocks and leaves the
  // iterator unusable.
  Give(it->Offset, it->Span);
  blocks_.erase(it);
}

// Counts down to the failing call. Armed with 3, two calls pass while the counter drops to 1, and
// the third fails. The counter then goes to 0, or stays at 1 when sticky, so that every later call
// fails too.
bool SmramArena::Inject(size_t& counter, bool& sticky) {
  if (counter == 0) return false;
  if (counter > 1) {
    --counter;
    return false;
  }
  if (!sticky) counter = 0;
  return true;
}

void SmramArena::FailPoolAllocation(size_t n, bool andAllLater) {
  poolFailAt_ = n;
  poolFailSticky_ = andAllLater;
}

void SmramArena::FailPageAllocation(size_t n, bool andAllLater) {
  pageFailAt_ = n;
  pageFailSticky_ = andAllLater;
}

EFI_STATUS SmramArena::AllocatePool(UINTN size, void** buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Counted before injection and the size check, so refused requests are included.
  ++poolAllocations_;
  if (Inject(poolFailAt_, poolFailSticky_)) return EFI_OUT_OF_RESOURCES;
  // Bounding size here also keeps the rounding and guard arithmetic below from overflowing.
  if (size > size_) return EFI_OUT_OF_RESOURCES;
  // A request of 20 bytes takes 32 + 16 = 48. A size of 0 counts as 1 and takes 32, so even empty
  // blocks get distinct addresses.
  const size_t span = RoundUp(size == 0 ? 1 : size, kPoolAlign) + kPoolGuard;
  const auto offset = Take(span, kPoolAlign);
  if (!offset) return EFI_OUT_OF_RESOURCES;
  InsertBlock(SmramBlock{*offset, size, span, SmramBlockKind::Pool, 0});
  Expose(*offset, size);
  *buffer = base_ + *offset;
  return EFI_SUCCESS;
}

EFI_STATUS SmramArena::FreePool(void* buffer) {
  if (!Contains(buffer)) {
    ++badFrees_;
    return EFI_INVALID_PARAMETER;
  }
  const size_t offset = static_cast<size_t>(static_cast<UINT8*>(buffer) - base_);
  const auto it = FindBlock(offset);
  if (it == blocks_.end()) {
    ++badFrees_;
    return EFI_INVALID_PARAMETER;
  }
  if (it->Kind != SmramBlockKind::Pool) {
    ++wrongServiceFrees_;
    return EFI_INVALID_PARAMETER;
  }
  ReleaseBlock(it);
  return EFI_SUCCESS;
}

EFI_STATUS SmramArena::AllocatePages(UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || pages == 0) return EFI_INVALID_PARAMETER;
  ++pageAllocations_;
  if (Inject(pageFailAt_, pageFailSticky_)) return EFI_OUT_OF_RESOURCES;
  // Compared in pages, so that the multiplication below cannot overflow.
  if (pages > size_ / kPage) return EFI_OUT_OF_RESOURCES;
  // Two pages take a span of three; the third is the guard.
  const size_t span = pages * kPage + kPageGuard;
  const auto offset = Take(span, kPage);
  if (!offset) return EFI_OUT_OF_RESOURCES;
  InsertBlock(SmramBlock{*offset, pages * kPage, span, SmramBlockKind::Pages, pages});
  Expose(*offset, pages * kPage);
  *memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(base_ + *offset);
  return EFI_SUCCESS;
}

EFI_STATUS SmramArena::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto* p = reinterpret_cast<UINT8*>(memory);
  if (!Contains(p)) {
    ++badFrees_;
    return EFI_NOT_FOUND;
  }
  const auto it = FindBlock(static_cast<size_t>(p - base_));
  if (it == blocks_.end()) {
    ++badFrees_;
    return EFI_NOT_FOUND;
  }
  // A page block is released only as a whole: a matching start with another page count is refused
  // and the block stays live.
  if (it->Kind != SmramBlockKind::Pages || it->Pages != pages) {
    ++wrongServiceFrees_;
    return EFI_INVALID_PARAMETER;
  }
  ReleaseBlock(it);
  return EFI_SUCCESS;
}

// Throws instead of returning a status, and bypasses the allocation counters and fault injection,
// so reserving a block does not shift an armed failure.
UINT8* SmramArena::Reserve(size_t size) {
  const size_t span = RoundUp(size == 0 ? 1 : size, kPoolAlign) + kPoolGuard;
  const auto offset = Take(span, kPage);
  if (!offset) throw std::bad_alloc();
  InsertBlock(SmramBlock{*offset, size, span, SmramBlockKind::Reserved, 0});
  Expose(*offset, size);
  return base_ + *offset;
}

bool SmramArena::ReservedUnchanged(const UINT8* block) const {
  if (!Contains(block)) return false;
  const std::optional<SmramBlock> reserved = BlockAt(static_cast<size_t>(block - base_));
  if (!reserved || reserved->Kind != SmramBlockKind::Reserved) return false;
  bool same = true;
  NVAR_SMRAM_UNPOISON(base_ + reserved->Offset, reserved->Span);
  for (size_t i = reserved->Offset; i < reserved->Offset + reserved->Span; ++i) {
    if (base_[i] != PatternByte(i)) same = false;
  }
  // Only the tail behind Size is poisoned again; the bytes asked for must stay accessible to
  // whoever holds the block.
  NVAR_SMRAM_POISON(base_ + reserved->Offset + reserved->Size, reserved->Span - reserved->Size);
  return same;
}

size_t SmramArena::LivePoolBlocks() const {
  size_t n = 0;
  for (const SmramBlock& block : blocks_) n += block.Kind == SmramBlockKind::Pool;
  return n;
}

size_t SmramArena::LivePageBlocks() const {
  size_t n = 0;
  for (const SmramBlock& block : blocks_) n += block.Kind == SmramBlockKind::Pages;
  return n;
}

size_t SmramArena::LiveBytes() const {
  size_t n = 0;
  for (const SmramBlock& block : blocks_) {
    if (block.Kind != SmramBlockKind::Reserved) n += block.Size;
  }
  return n;
}

void SmramArena::Scribble(const void* p, UINT8 mask) {
  if (!Contains(p)) return;
  const size_t offset = static_cast<size_t>(static_cast<const UINT8*>(p) - base_);
  bool owned = false;
  // Searching from offset + 1 makes the step back land on the last block starting at or before
  // offset, including one that starts exactly there.
  auto it = FirstBlockFrom(offset + 1);  // the first block starting behind offset
  if (it != blocks_.begin()) {
    --it;
    owned = offset < it->Offset + it->Size;
  }
  NVAR_SMRAM_UNPOISON(base_ + offset, 1);
  base_[offset] ^= mask;
  // A byte inside a block's Size stays accessible; padding, guard and free bytes return to
  // poisoned.
  if (!owned) NVAR_SMRAM_POISON(base_ + offset, 1);
}

PatternReport SmramArena::VerifyPattern() const {
  PatternReport report;
  if (!pattern_) return report;
  auto check = [&](size_t from, size_t to) {
    NVAR_SMRAM_UNPOISON(base_ + from, to - from);
    for (size_t i = from; i < to; ++i) {
      if (base_[i] == (i < fresh_ ? PatternByte(i) : 0)) continue;
      // Free ranges are checked before blocks, so mismatches do not turn up in address order and
      // the lowest offset has to be kept explicitly.
      if (!report.FirstOffset || i < *report.FirstOffset) report.FirstOffset = i;
      ++report.Mismatches;
    }
    NVAR_SMRAM_POISON(base_ + from, to - from);
  };
  for (const auto& [offset, length] : free_) check(offset, offset + length);
  for (const SmramBlock& block : blocks_) {
    const size_t offset = block.Offset;
    // Reserved blocks are checked whole by ReservedUnchanged; here only
    // their guard. Pool and page blocks: everything behind the bytes asked.
    const size_t used = block.Kind == SmramBlockKind::Reserved
                            ? RoundUp(block.Size == 0 ? 1 : block.Size, kPoolAlign)
                            : block.Size;
    // A pool block of 20 bytes with span 48 is checked from byte 20 to 47, a reserved one only
    // from 32 to 47.
    check(offset + used, offset + block.Span);
  }
  return report;
}

}  // namespace nvar::host
