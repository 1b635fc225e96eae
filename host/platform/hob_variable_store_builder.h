// HobVariableStoreBuilder: the image of a HOB variable store in either
// record form, laid out byte by byte: the 28-byte header, then records
// each starting on a 4-byte boundary (head, name, data; no gap between
// name and data). Its sizes are its own, on purpose independent of the
// driver's nvar/variable_store_format.h (see hob_list_builder.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar::host {

enum class HobStoreForm { Authenticated, Plain };

struct HobStoreRecord {
  std::u16string Name;              // terminator added
  EFI_GUID Vendor{};
  UINT32 Attributes = 0;
  std::vector<UINT8> Data;
  UINT16 Marker = 0x55AA;
  UINT8 State = 0x3F;               // 0x3F: to be applied
  std::optional<UINT32> NameSizeOverride;
  std::optional<UINT32> DataSizeOverride;
};

class HobVariableStoreBuilder {
 public:
  static constexpr size_t kHeaderSize = 28;
  static constexpr size_t kAuthHeadSize = 60;
  static constexpr size_t kPlainHeadSize = 32;

  explicit HobVariableStoreBuilder(HobStoreForm form);

  // Header fields; the signature defaults to the form's GUID, Size to the
  // image length at Build time.
  HobVariableStoreBuilder& Signature(const EFI_GUID& guid);
  HobVariableStoreBuilder& Format(UINT8 value);
  HobVariableStoreBuilder& State(UINT8 value);
  HobVariableStoreBuilder& SizeOverride(UINT32 value);

  HobVariableStoreBuilder& Add(const HobStoreRecord& record);
  // Raw bytes at the next 4-byte boundary (to end the records oddly).
  HobVariableStoreBuilder& AddRaw(const std::vector<UINT8>& bytes);

  std::vector<UINT8> Build() const;
  // The GUID HOB name that matches the form.
  const EFI_GUID& HobName() const;

 private:
  HobStoreForm form_;
  EFI_GUID signature_;
  UINT8 format_ = 0x5A;
  UINT8 state_ = 0xFE;
  std::optional<UINT32> sizeOverride_;
  std::vector<UINT8> records_;  // from the first record position (offset 28)
};

}  // namespace nvar::host
