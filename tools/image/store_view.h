// A read-only view of the non-volatile store in an image: the copy that the
// driver loads (the current area) and the defaults stores embedded in it.
// Used for what the variable services do not report: which store a
// variable comes from, and the TimeValue and KeyDigest of a time-based
// authenticated variable.
//
// The view indexes its stores once: for every name and GUID, the first
// record in address order that a store walk finds for it in each store
// (the record NvarFindInStore answers), so a question costs one lookup
// instead of a walk.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nvar/auth_info.h"
#include "nvar/nvar_store.h"
#include "tools/image/first_record_index.h"
#include "tools/image/image_scan.h"

namespace nvar::tool {

class StoreView {
 public:
  // Takes a private copy of the current area of Image.
  StoreView(std::span<const uint8_t> Image, const ImageLayout& Layout);
  // Reads the current area of Image in place, without a copy: Image's
  // bytes must stay as they are for as long as the view is used.
  struct InPlace {};
  StoreView(InPlace, std::span<const uint8_t> Image, const ImageLayout& Layout);
  StoreView(const StoreView&) = delete;
  StoreView& operator=(const StoreView&) = delete;

  // "nv" when the non-volatile store holds a live copy, else "defaults"
  // ("StdDefaults") or "mfg-defaults" ("MfgDefaults") when an embedded
  // defaults store does; empty when none does (a volatile variable, or one
  // the driver made up).
  std::string OriginOf(const std::u16string& Name, const EFI_GUID& Guid) const;
  // TimeValue and KeyDigest of the variable's copy in the non-volatile store.
  std::optional<AuthInfo> AuthOf(const std::u16string& Name, const EFI_GUID& Guid) const;
  // The largest data size of the variable's copies in the view's stores
  // (0 when none holds it): room enough for the copy the driver answers
  // with, unless the store changed or is damaged.
  size_t DataSizeHint(const std::u16string& Name, const EFI_GUID& Guid) const;

  const NvarStore& Nv() const { return nv_; }
  std::span<const uint8_t> Area() const { return area_; }

 private:
  void Open();

  std::vector<uint8_t> copy_;  // the private copy, when the view took one
  std::span<const uint8_t> area_;
  // The first record of each variable in the nv (0), "StdDefaults" (1) and
  // "MfgDefaults" (2) stores.
  FirstRecordIndex index_;
  NvarStore nv_{};
  NvarStore std_{};
  NvarStore mfg_{};
  bool hasStd_ = false;
  bool hasMfg_ = false;
};

}  // namespace nvar::tool
