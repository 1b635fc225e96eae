// HobListBuilder: lays out a PI HOB list byte by byte: an optional hand-off
// (PHIT) HOB first, GUID HOBs in the order added, and the end-of-list HOB
// that Seal appends. Every HOB length is a multiple of 8. The builders of
// HOB contents lay their bytes out themselves, on purpose independent of
// the driver's headers (smm/, nvar/variable_store_format.h), so that a
// layout mistake in the driver is not shared by the input it is tested on.
//
// The list lives in one buffer whose address never changes after Seal, so
// the driver can be handed a pointer into it (and may write into it, as it
// does when it consumes the reset-defaults request of the NVRAM HOB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar::host {

struct NvramHobValues {
  UINT64 NvAddress = 0;
  UINT64 BackupAddress = 0;
  UINT32 Size = 0;
  UINT32 Layout = 0;
};
inline constexpr size_t kNvramHobDataSize = 28;

class HobListBuilder {
 public:
  static constexpr size_t kGuidHobHeaderSize = 24;
  static constexpr size_t kHandoffHobSize = 56;

  explicit HobListBuilder(bool withHandoff = true);

  // Each returns the offset of the HOB's data (behind its header) in the
  // list. Throws std::logic_error once sealed, std::length_error when a
  // HOB would exceed 0xFFF8 bytes.
  size_t AddGuidHob(const EFI_GUID& name, const std::vector<UINT8>& data);
  size_t AddNvramHob(const NvramHobValues& plan);
  // A PEI variable record: Size (name bytes with terminator + extra), the
  // vendor GUID, the name, the extra bytes. sizeOverride replaces Size.
  size_t AddPeiVariableHob(const EFI_GUID& vendor, const std::u16string& name,
                           const std::vector<UINT8>& extra = {},
                           std::optional<UINT16> sizeOverride = std::nullopt);
  // Raw bytes appended with a given HOB type and length field (for damage).
  size_t AddRawHob(UINT16 type, UINT16 lengthField, const std::vector<UINT8>& body);

  // Appends the end-of-list HOB and fixes the hand-off HOB's end pointer.
  // Idempotent.
  void Seal();
  bool Sealed() const { return sealed_; }

  const UINT8* List() const { return bytes_.data(); }
  UINT8* MutableList() { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }
  // The live bytes of the NVRAM HOB added last (its Layout word, as the
  // driver may have changed it). Throws when there is none.
  UINT32 NvramHobLayout() const;
  // The fields of the first NVRAM HOB added, as added.
  const std::optional<NvramHobValues>& FirstNvramHob() const { return firstNvram_; }

 private:
  size_t Append(UINT16 type, size_t length, const std::vector<UINT8>& body);

  std::vector<UINT8> bytes_;
  bool withHandoff_;
  bool sealed_ = false;
  std::optional<size_t> nvramDataOffset_;
  std::optional<NvramHobValues> firstNvram_;
};

}  // namespace nvar::host
