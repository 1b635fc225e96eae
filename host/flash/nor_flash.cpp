/*
 * Simulates a NOR flash part in memory: erasing sets bits, programming can only clear them, and
 * attempts to set one are counted as violations. Read, Erase and Write check power and arguments,
 * and the latter two also the write window; Program then applies the armed faults and passes what
 * is left to ProgramRange. Whole-block erases may only be marked in pending_, leaving old bytes in
 * bytes_, so code touching bytes_ must settle the range or honour the marks. After a power cut,
 * operations fail until PowerOn.
 */
#include "host/flash/nor_flash.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace nvar::host {
namespace {

// Bytes programmed per check of a write (see ProgramCells).
constexpr UINTN kProgramBlock = 256;

// Whether programming Next over Cells only clears bits.
bool ClearsBitsOnly(const UINT8* Cells, const UINT8* Next, UINTN Length) {
  // A bit set in Next but clear in Cells cannot be programmed. Over 0xF0, 0x30 gives 0 and passes,
  // while 0x31 leaves 0x01 and fails.
  UINT8 sets = 0;
  for (UINTN i = 0; i < Length; ++i) sets |= static_cast<UINT8>(Next[i] & ~Cells[i]);
  return sets == 0;
}

}  // namespace

NorFlash::NorFlash(UINTN size, UINT64 base, UINTN blockSize)
    : bytes_(size, 0xFF), base_(base), blockSize_(blockSize) {
  CheckGeometry();
}

NorFlash::NorFlash(std::vector<UINT8> content, UINT64 base, UINTN blockSize)
    : bytes_(std::move(content)), base_(base), blockSize_(blockSize) {
  CheckGeometry();
}

// Also gives pending_ one unmarked entry per block, so a constructor has to call this before the
// part is used.
void NorFlash::CheckGeometry() const {
  if (bytes_.empty() || blockSize_ == 0 || bytes_.size() % blockSize_ != 0) {
    throw std::invalid_argument("NorFlash: size must be a non-zero multiple of the block size");
  }
  pending_.assign(bytes_.size() / blockSize_, 0);
}

// Carries out a marked erase. The mark goes away with the fill; if it stayed, later data in the
// block would still read as erased.
void NorFlash::SettleBlock(UINTN block) const {
  if (pending_[block] == 0) return;
  std::fill_n(bytes_.begin() + static_cast<ptrdiff_t>(block * blockSize_), blockSize_,
              static_cast<UINT8>(0xFF));
  pending_[block] = 0;
}

// The zero-length return keeps offset + length - 1 from wrapping at offset 0. With 4096-byte
// blocks, offset 4000 and length 200 end at byte 4199, so blocks 0 and 1 are settled.
void NorFlash::Settle(UINTN offset, UINTN length) const {
  if (length == 0) return;
  for (UINTN block = offset / blockSize_; block <= (offset + length - 1) / blockSize_; ++block) {
    SettleBlock(block);
  }
}

// A reader of the raw address cannot see pending_. All marks are therefore settled now, and
// direct_ makes later erases fill the bytes at once.
UINT64 NorFlash::HostAddress() const {
  Settle(0, bytes_.size());
  direct_ = true;
  return reinterpret_cast<UINT64>(bytes_.data());
}

// The span shows the cells as of this call. A later whole-block erase may only mark its block, so
// take a new span after changing the part.
std::span<const UINT8> NorFlash::Content() const {
  Settle(0, bytes_.size());
  return bytes_;
}

// Comparing with the space left avoids an overflowing address + length. In a part of 0x1000 bytes,
// offset 0xF00 leaves 0x100, so length 0x200 is refused. A zero length exactly at the end is
// accepted.
bool NorFlash::InRange(UINT64 address, UINTN length) const {
  if (address < base_) return false;
  UINT64 offset = address - base_;
  return offset <= bytes_.size() && length <= bytes_.size() - offset;
}

EFI_STATUS NorFlash::Read(UINT64 address, UINTN length, void* buffer) {
  if (!powered_) return EFI_DEVICE_ERROR;
  if (!InRange(address, length) || (buffer == nullptr && length != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  ++reads_;
  // The countdown fires on reaching 0, which is also its disarmed value, so it fails one read.
  // That read is counted but leaves the buffer untouched.
  if (readFault_ != 0 && --readFault_ == 0) return EFI_DEVICE_ERROR;
  UINT8* out = static_cast<UINT8*>(buffer);
  const UINTN end = static_cast<UINTN>(address - base_) + length;
  // Blocks alike (all marked erased, or all set) are read with one fill or
  // one copy.
  for (UINTN at = static_cast<UINTN>(address - base_); at < end;) {
    const UINTN block = at / blockSize_;
    const bool erased = pending_[block] != 0;
    UINTN next = std::min(end, (block + 1) * blockSize_);
    // While next is below end it sits on a block boundary, so whole blocks can be added. With
    // 4096-byte blocks, of which 0 and 1 are erased and 2 is not, reading 10000 bytes from the
    // start fills 8192 and copies 1808.
    while (next < end && (pending_[next / blockSize_] != 0) == erased) {
      next = std::min(end, next + blockSize_);
    }
    if (erased) {
      std::fill(out, out + (next - at), static_cast<UINT8>(0xFF));
    } else {
      std::copy(bytes_.begin() + static_cast<ptrdiff_t>(at),
                bytes_.begin() + static_cast<ptrdiff_t>(next), out);
    }
    out += next - at;
    at = next;
  }
  return EFI_SUCCESS;
}

// Power and arguments are checked by the caller; this adds the write window.
EFI_STATUS NorFlash::CheckProgram() {
  if (!writesEnabled_) {
    // Refused attempts end here, so they use up no armed fault and do not count as erases or
    // writes.
    ++lockedAttempts_;
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS NorFlash::Erase(UINT64 address, UINTN length) {
  if (!powered_) return EFI_DEVICE_ERROR;
  // Alignment is measured from the start of the part, so base_ itself need not be a multiple of
  // the block size.
  if (!InRange(address, length) || (address - base_) % blockSize_ != 0 ||
      length % blockSize_ != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS status = CheckProgram();
  if (EFI_ERROR(status)) return status;
  return Program(Kind::Erase, address - base_, length, nullptr);
}

EFI_STATUS NorFlash::Write(UINT64 address, UINTN length, const void* buffer) {
  if (!powered_) return EFI_DEVICE_ERROR;
  if (!InRange(address, length) || (buffer == nullptr && length != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS status = CheckProgram();
  if (EFI_ERROR(status)) return status;
  return Program(Kind::Write, address - base_, length, static_cast<const UINT8*>(buffer));
}

EFI_STATUS NorFlash::EnableWrites() {
  if (!powered_) return EFI_DEVICE_ERROR;
  ++enableCalls_;
  writesEnabled_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS NorFlash::DisableWrites() {
  if (!powered_) return EFI_DEVICE_ERROR;
  ++disableCalls_;
  writesEnabled_ = false;
  return EFI_SUCCESS;
}

// Each fault can only lower limit, so when several fire together the shortest prefix wins. That
// prefix is still programmed before the error is returned, which leaves the cells as a torn
// operation would.
EFI_STATUS NorFlash::Program(Kind kind, UINTN offset, UINTN length, const UINT8* source) {
  UINTN limit = length;
  bool failed = false;
  bool powerLost = false;

  ++(kind == Kind::Erase ? erases_ : writes_);
  std::optional<NthFault>& fault = kind == Kind::Erase ? eraseFault_ : writeFault_;
  // This countdown sees operations of its own kind only, while operationCut_ below counts erases
  // and writes together.
  if (fault && --fault->Remaining == 0) {
    limit = std::min(limit, fault->Prefix);
    failed = true;
    fault.reset();
  }
  if (operationCut_ && --operationCut_->Remaining == 0) {
    limit = std::min(limit, operationCut_->Prefix);
    powerLost = true;
    operationCut_.reset();
  }
  // Erased bytes use up the budget as well. With 300 left, a 256-byte write succeeds and leaves
  // 44; the next one programs 44 bytes and loses power. Using the budget up exactly does not cut
  // power; the next non-empty operation does.
  if (byteBudget_) {
    if (*byteBudget_ < limit) {
      limit = static_cast<UINTN>(*byteBudget_);
      powerLost = true;
    }
    *byteBudget_ -= limit;
  }

  ProgramRange(kind, offset, limit, source);
  programmedBytes_ += limit;

  if (powerLost) {
    powered_ = false;
    writesEnabled_ = false;
  }
  // A plain fault leaves the part powered, so the caller can retry; a power cut does not.
  return failed || powerLost ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// An erase marks the whole blocks of its range erased (see pending_) and
// sets the bytes of a block it covers only in part (an erase cut short).
// A write goes block by block: into an erased block it is a copy, the rest
// of the block set to 0xFF; into any other block it goes through
// ProgramCells. Either way every byte ends as old AND new and the
// violations are counted in address order, as if the range went byte by
// byte. A source that overlaps the cells goes byte by byte throughout, so
// each byte sees the bytes before it already programmed.
void NorFlash::ProgramRange(Kind kind, UINTN offset, UINTN length, const UINT8* source) {
  if (kind == Kind::Erase) {
    EraseCells(offset, length);
    return;
  }
  if (source == nullptr || length == 0) return;  // programming 0xFF changes nothing
  const auto from = reinterpret_cast<std::uintptr_t>(source);
  const auto to = reinterpret_cast<std::uintptr_t>(bytes_.data() + offset);
  // Two half-open ranges overlap exactly when each starts before the other ends.
  if (from < to + length && to < from + length) {
    // ProgramByte works on bytes_ without looking at pending_, so marked blocks must hold real
    // 0xFF bytes first.
    Settle(offset, length);
    for (UINTN i = 0; i < length; ++i) ProgramByte(kind, offset + i, source[i]);
    return;
  }
  WriteCells(offset, length, source);
}

void NorFlash::EraseCells(UINTN offset, UINTN length) {
  const UINTN end = offset + length;
  for (UINTN at = offset; at < end;) {
    const UINTN block = at / blockSize_;
    const UINTN next = std::min(end, (block + 1) * blockSize_);
    // Only a block covered from its first byte to its last may be marked, since a mark speaks for
    // the whole block.
    if (!direct_ && at == block * blockSize_ && next - at == blockSize_) {
      // The old bytes stay in bytes_ until the block is settled or written, which makes erasing
      // large ranges cheap.
      pending_[block] = 1;
    } else if (pending_[block] == 0) {
      // A block already marked needs no fill for a partial erase, because it reads as 0xFF anyway.
      std::fill(bytes_.begin() + static_cast<ptrdiff_t>(at),
                bytes_.begin() + static_cast<ptrdiff_t>(next), static_cast<UINT8>(0xFF));
    }
    at = next;
  }
}

void NorFlash::WriteCells(UINTN offset, UINTN length, const UINT8* source) {
  const UINTN end = offset + length;
  for (UINTN at = offset; at < end;) {
    const UINTN block = at / blockSize_;
    const UINTN first = block * blockSize_;
    const UINTN next = std::min(end, first + blockSize_);
    const auto cells = bytes_.begin();
    // An erased cell takes any value, so no violation check is needed. With 4096-byte blocks, 100
    // bytes written at offset 4196 fill 4096 to 4196, copy up to 4296 and fill the rest up to
    // 8192.
    if (pending_[block] != 0) {
      std::fill(cells + static_cast<ptrdiff_t>(first), cells + static_cast<ptrdiff_t>(at),
                static_cast<UINT8>(0xFF));
      std::copy(source + (at - offset), source + (next - offset),
                cells + static_cast<ptrdiff_t>(at));
      std::fill(cells + static_cast<ptrdiff_t>(next),
                cells + static_cast<ptrdiff_t>(first + blockSize_), static_cast<UINT8>(0xFF));
      // The mark may go only now that every byte of the block has been given its real value.
      pending_[block] = 0;
    } else {
      ProgramCells(at, next - at, source + (at - offset));
    }
    at = next;
  }
}

// Cells of one block that holds its bytes, in runs of kProgramBlock: a run
// whose new bytes clear bits only (the common case) is ANDed in one pass,
// and one with a byte that would set a bit goes byte by byte to count and
// place its violations.
void NorFlash::ProgramCells(UINTN offset, UINTN length, const UINT8* source) {
  // The block must not be marked in pending_, since its stale bytes would be ANDed with the new
  // ones. WriteCells ensures this. A length of 600 is handled as runs of 256, 256 and 88.
  UINT8* cells = bytes_.data() + offset;
  UINTN done = 0;
  while (done < length) {
    const UINTN n = std::min<UINTN>(kProgramBlock, length - done);
    UINT8* block = cells + done;
    const UINT8* next = source + done;
    if (ClearsBitsOnly(block, next, n)) {
      for (UINTN i = 0; i < n; ++i) block[i] &= next[i];
    } else {
      for (UINTN i = 0; i < n; ++i) ProgramByte(Kind::Write, offset + done + i, next[i]);
    }
    done += n;
  }
}

void NorFlash::ProgramByte(Kind kind, UINTN offset, UINT8 value) {
  UINT8& cell = bytes_[offset];
  if (kind == Kind::Erase) {
    cell = 0xFF;
    return;
  }
  // Counted once per byte, however many bits are wrong. Writing 0x1F over 0x0F is a violation and
  // leaves 0x0F. The recorded position is an offset into the part, not an address.
  if ((value & static_cast<UINT8>(~cell)) != 0) {
    ++violations_;
    if (!firstViolation_) firstViolation_ = offset;
  }
  cell &= value;
}

// Sets bytes directly, past power, write window, faults, counters and the rule that bits only
// clear.
void NorFlash::Place(UINTN offset, std::span<const UINT8> bytes) {
  if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
    throw std::out_of_range("NorFlash::Place: range outside the part");
  }
  // Settling comes first; a mark left in place would hide the placed bytes.
  Settle(offset, bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<ptrdiff_t>(offset));
}

EFI_STATUS NorFlash::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return EFI_NOT_FOUND;
  // The file was opened at its end, so tellg gives its size, which must equal the part's.
  if (static_cast<UINTN>(in.tellg()) != bytes_.size()) return EFI_BAD_BUFFER_SIZE;
  in.seekg(0);
  // Reading into a separate buffer keeps the current cells intact if the read fails.
  std::vector<UINT8> loaded(bytes_.size());
  if (!in.read(reinterpret_cast<char*>(loaded.data()), static_cast<std::streamsize>(loaded.size()))) {
    return EFI_DEVICE_ERROR;
  }
  bytes_ = std::move(loaded);
  // Marks from earlier erases would make the loaded blocks read as 0xFF. Power, faults and
  // counters stay as they were.
  std::fill(pending_.begin(), pending_.end(), static_cast<UINT8>(0));
  return EFI_SUCCESS;
}

// Writes a temporary file beside the target and renames it over path, so a failed write leaves an
// earlier file there unchanged.
EFI_STATUS NorFlash::Save(const std::string& path) const {
  Settle(0, bytes_.size());
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()),
              static_cast<std::streamsize>(bytes_.size()));
    // Flushing before the test brings out errors of data still held in the stream's buffer.
    out.flush();
    if (!out) {
      out.close();
      std::remove(temporary.c_str());
      return EFI_DEVICE_ERROR;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::remove(temporary.c_str());
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// n counts from 1, the next erase, and a new call replaces a fault still armed. The first prefix
// bytes are erased before the failure is reported.
void NorFlash::FailNthErase(UINT64 n, UINTN prefix) {
  if (n == 0) {
    eraseFault_.reset();
  } else {
    eraseFault_ = NthFault{n, prefix};
  }
}

void NorFlash::FailNthWrite(UINT64 n, UINTN prefix) {
  if (n == 0) {
    writeFault_.reset();
  } else {
    writeFault_ = NthFault{n, prefix};
  }
}

void NorFlash::FailNthRead(UINT64 n) { readFault_ = n; }

// Unlike the counted faults, 0 does not disarm this one: it cuts power at the next non-empty erase
// or write. PowerOn removes the budget.
void NorFlash::CutPowerAfterBytes(UINT64 bytes) { byteBudget_ = bytes; }

void NorFlash::CutPowerAtOperation(UINT64 n, UINTN prefix) {
  if (n == 0) {
    operationCut_.reset();
  } else {
    operationCut_ = NthFault{n, prefix};
  }
}

// Cells and counters survive the restart. Faults not yet fired are dropped, and the write window
// starts closed, so writers must call EnableWrites again.
void NorFlash::PowerOn() {
  powered_ = true;
  writesEnabled_ = false;
  eraseFault_.reset();
  writeFault_.reset();
  readFault_ = 0;
  operationCut_.reset();
  byteBudget_.reset();
}

// Armed faults keep their own countdowns and are not affected.
void NorFlash::ResetCounters() {
  reads_ = erases_ = writes_ = programmedBytes_ = 0;
  enableCalls_ = disableCalls_ = lockedAttempts_ = violations_ = 0;
  firstViolation_.reset();
}

}  // namespace nvar::host
