// StatusCodeRecorder: a StatusCodeService that keeps every report, so tests
// can assert which progress and error codes the driver sent.
//
// ReportStatusCode takes no context pointer, so each recorder occupies one
// of kMaxInstances slots with its own function, taken by the constructor and
// given back by the destructor. Constructing more than kMaxInstances live
// recorders throws std::length_error. Not thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "nvar/status_code.h"

namespace nvar::host {

struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  bool operator==(const StatusCodeReport&) const = default;
};

class StatusCodeRecorder {
 public:
  static constexpr size_t kMaxInstances = 8;

  StatusCodeRecorder();
  ~StatusCodeRecorder();
  StatusCodeRecorder(const StatusCodeRecorder&) = delete;
  StatusCodeRecorder& operator=(const StatusCodeRecorder&) = delete;

  // The service to hand to the driver. Every report returns EFI_SUCCESS.
  StatusCodeService* Service() { return &service_; }

  const std::vector<StatusCodeReport>& Reports() const { return reports_; }
  size_t Count(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) const;
  void Clear() { reports_.clear(); }

  void Record(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value);
  // Called with each report as it is made (after it is kept), before the
  // driver goes on: an observer sees the platform as it stands at the
  // report. An empty function removes the observer.
  void Observe(std::function<void(const StatusCodeReport&)> Observer) {
    observer_ = std::move(Observer);
  }

 private:
  size_t slot_;
  StatusCodeService service_;
  std::vector<StatusCodeReport> reports_;
  std::function<void(const StatusCodeReport&)> observer_;
};

}  // namespace nvar::host
