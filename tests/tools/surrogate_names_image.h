// A store image (one area, built byte by byte) holding three variables of
// fixture::kGuidA whose names differ only in their last unit: a lone high
// surrogate, a lone low surrogate and U+FFFD ("Ab\uD800", "Ab\uDC00",
// "Ab\uFFFD"); each holds the low byte of that unit. The names UTF-8 cannot
// carry would all read as "Ab\uFFFD" if converted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fixture/image_builder.h"
#include "tools/image/flash_volume_format.h"

namespace nvar::tool::test {

inline std::vector<uint8_t> SurrogateNamesImage() {
  constexpr size_t kArea = 0x10000;
  constexpr size_t kRecords = 96;  // the volume header, then the store header
  fixture::ImageBuilder b(kArea, kRecords);
  for (const char16_t last : {u'\xD800', u'\xDC00', u'\xFFFD'}) {
    fixture::RecordPlan v = fixture::Var(std::u16string(u"Ab") + last, fixture::kGuidA, {static_cast<uint8_t>(last)});
    v.Runtime = true;
    v.Name_Form = fixture::NameForm::Ucs2;
    b.Append(v);
  }
  std::vector<uint8_t> area = BuildStoreArea(kArea, kStoredStateInUse);
  std::copy(b.Bytes().begin() + kRecords, b.Bytes().end(), area.begin() + kRecords);
  return area;
}

}  // namespace nvar::tool::test
