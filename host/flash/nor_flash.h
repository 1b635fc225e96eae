// NorFlash: a simulated NOR flash part held in memory, with the failure
// modes the store must survive.
//
// Behaviour of the part:
// - It is mapped at a base flash address; every operation takes absolute
//   addresses. A range that does not lie inside the part fails with
//   EFI_INVALID_PARAMETER and changes nothing.
// - Erase sets a range to 0xFF. The range must start and end on block
//   boundaries, counted from the part's base (otherwise
//   EFI_INVALID_PARAMETER).
// - Write can only clear bits: each byte becomes old AND new. A byte whose
//   new value sets a bit the old value lacks is a bit-set violation; it is
//   counted (one per byte) and the write still succeeds with the AND result,
//   as a part without program-verify would. Tests assert the count is 0.
// - Erase and Write outside an EnableWrites/DisableWrites window fail with
//   EFI_ACCESS_DENIED, change nothing and are counted as locked attempts.
// - Read works whether writes are enabled or not.
// - A powered-off part fails every operation, Read included, with
//   EFI_DEVICE_ERROR; its content stays frozen until PowerOn.
// Checks run in that order: power, then the range (and alignment), then the
// write window.
//
// Accepted operations are Erase and Write calls that passed every check.
// Every byte of an accepted operation counts as one programmed byte, erased
// bytes included, whether or not its value changes; an interrupted
// operation programs a prefix of its range, in address order.
//
// Fault injection, each armed relative to the moment it is set (n = 1 is the
// next operation, n = 0 disarms), fired once, and replaced when set again:
// - FailNthErase / FailNthWrite: the n-th accepted Erase (or Write, counted
//   separately) from now programs only the first `prefix` bytes of its range
//   and returns EFI_DEVICE_ERROR. The part stays powered.
// - FailNthRead(n): the n-th Read from now returns EFI_DEVICE_ERROR and
//   fills nothing.
// - CutPowerAfterBytes(k): at most k more bytes are programmed. The
//   operation that would program byte k + 1 programs up to the limit,
//   returns EFI_DEVICE_ERROR and the part is off from then on. k equal to
//   the bytes a scenario programs therefore lets the scenario finish.
// - CutPowerAtOperation(n, prefix): the n-th accepted operation from now,
//   Erase and Write counted together, programs min(prefix, length) bytes;
//   then the part is off and the operation returns EFI_DEVICE_ERROR.
// PowerOn simulates the next boot: power returns, writes are disabled and
// every armed fault is dropped; the content and the counters are kept.
//
// The part is single-threaded, like its callers in SMM.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nvar/efi_status.h"
#include "nvar/efi_types.h"

namespace nvar::host {

inline constexpr UINT64 kDefaultFlashBase = 0xFF000000;
inline constexpr UINTN kDefaultFlashBlockSize = 4096;

class NorFlash {
 public:
  // An erased part of `size` bytes. size and blockSize must be non-zero and
  // size a multiple of blockSize (std::invalid_argument otherwise).
  explicit NorFlash(UINTN size, UINT64 base = kDefaultFlashBase,
                    UINTN blockSize = kDefaultFlashBlockSize);
  // A part that holds `content` (as Place would put it on an erased part of
  // the same size), taken over without a second copy. The same rules for
  // its size.
  NorFlash(std::vector<UINT8> content, UINT64 base, UINTN blockSize);
  NorFlash(const NorFlash&) = delete;
  NorFlash& operator=(const NorFlash&) = delete;

  // The flash operations behind FlashAccess.
  EFI_STATUS Read(UINT64 address, UINTN length, void* buffer);
  EFI_STATUS Erase(UINT64 address, UINTN length);
  EFI_STATUS Write(UINT64 address, UINTN length, const void* buffer);
  EFI_STATUS EnableWrites();
  EFI_STATUS DisableWrites();

  // Geometry.
  UINT64 Base() const { return base_; }
  UINTN Size() const { return bytes_.size(); }
  UINTN BlockSize() const { return blockSize_; }
  // Moves the part to another base address, e.g. to its own host address
  // (HostAddress) when a test needs flash that is also directly mapped.
  void SetBase(UINT64 base) { base_ = base; }
  UINT64 HostAddress() const;

  // Direct access for fixtures and assertions; bypasses every rule and
  // counter. Place writes `bytes` at `offset` from the start of the part.
  std::span<const UINT8> Content() const;
  void Place(UINTN offset, std::span<const UINT8> bytes);

  // File backing. Load needs a file of exactly Size() bytes
  // (EFI_NOT_FOUND when it cannot be opened, EFI_BAD_BUFFER_SIZE on another
  // size). Save writes a temporary file next to `path` and renames it over
  // `path`, so a reader never sees a half-written image.
  EFI_STATUS Load(const std::string& path);
  EFI_STATUS Save(const std::string& path) const;

  // Faults (see the header comment).
  void FailNthErase(UINT64 n, UINTN prefix);
  void FailNthWrite(UINT64 n, UINTN prefix);
  void FailNthRead(UINT64 n);
  void CutPowerAfterBytes(UINT64 bytes);
  // Drops a CutPowerAfterBytes budget that did not run out.
  void DisarmPowerCut() { byteBudget_.reset(); }
  void CutPowerAtOperation(UINT64 n, UINTN prefix);
  void PowerOn();
  bool PoweredOn() const { return powered_; }
  bool WritesEnabled() const { return writesEnabled_; }

  // Counters of performed calls, cumulative across PowerOn until
  // ResetCounters (which leaves armed faults alone).
  UINT64 Reads() const { return reads_; }
  UINT64 Erases() const { return erases_; }  // accepted erases
  UINT64 Writes() const { return writes_; }  // accepted writes
  UINT64 Operations() const { return erases_ + writes_; }
  UINT64 ProgrammedBytes() const { return programmedBytes_; }
  UINT64 EnableCalls() const { return enableCalls_; }
  UINT64 DisableCalls() const { return disableCalls_; }
  UINT64 LockedAttempts() const { return lockedAttempts_; }
  UINT64 BitSetViolations() const { return violations_; }
  // Offset from the part's start of the first violating byte.
  std::optional<UINTN> FirstViolationOffset() const { return firstViolation_; }
  void ResetCounters();

 private:
  struct NthFault {
    UINT64 Remaining;  // accepted operations until it fires (1: the next)
    UINTN Prefix;
  };
  enum class Kind { Erase, Write };

  void CheckGeometry() const;
  bool InRange(UINT64 address, UINTN length) const;
  EFI_STATUS CheckProgram();
  EFI_STATUS Program(Kind kind, UINTN offset, UINTN length, const UINT8* source);
  void ProgramRange(Kind kind, UINTN offset, UINTN length, const UINT8* source);
  void ProgramByte(Kind kind, UINTN offset, UINT8 value);
  void EraseCells(UINTN offset, UINTN length);
  void WriteCells(UINTN offset, UINTN length, const UINT8* source);
  void ProgramCells(UINTN offset, UINTN length, const UINT8* source);
  void Settle(UINTN offset, UINTN length) const;
  void SettleBlock(UINTN block) const;

  // The cells. A block marked in pending_ has been erased since its bytes
  // here were last set: it reads as 0xFF whatever bytes_ holds, and its
  // bytes are set when it is next programmed, or when the content is shown
  // (Content, Place, Save). So an erase costs nothing until then, and a
  // write into an erased block is a plain copy, as old AND new is the new
  // value there. Once HostAddress is handed out (direct_), bytes_ is read
  // without the part, so every block is kept as it reads.
  mutable std::vector<UINT8> bytes_;
  mutable std::vector<UINT8> pending_;
  mutable bool direct_ = false;
  UINT64 base_;
  UINTN blockSize_;

  bool powered_ = true;
  bool writesEnabled_ = false;
  std::optional<NthFault> eraseFault_;
  std::optional<NthFault> writeFault_;
  std::optional<NthFault> operationCut_;
  std::optional<UINT64> byteBudget_;
  UINT64 readFault_ = 0;  // reads until the failing one (0: none)

  UINT64 reads_ = 0;
  UINT64 erases_ = 0;
  UINT64 writes_ = 0;
  UINT64 programmedBytes_ = 0;
  UINT64 enableCalls_ = 0;
  UINT64 disableCalls_ = 0;
  UINT64 lockedAttempts_ = 0;
  UINT64 violations_ = 0;
  std::optional<UINTN> firstViolation_;
};

}  // namespace nvar::host
