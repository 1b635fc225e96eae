#include "host/status_code_recorder.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace nvar::host {
namespace {

// Static storage starts out all null, which marks each slot as free.
std::array<StatusCodeRecorder*, StatusCodeRecorder::kMaxInstances> recorders;

// A report through a released slot is dropped.
template <size_t I>
EFI_STATUS ReportToSlot(const EFI_SMM_STATUS_CODE_PROTOCOL* /*This*/, EFI_STATUS_CODE_TYPE type,
                        EFI_STATUS_CODE_VALUE value, UINT32 /*Instance*/,
                        const EFI_GUID* /*CallerId*/, void* /*Data*/) {
  if (recorders[I] != nullptr) recorders[I]->Record(type, value);
  return EFI_SUCCESS;
}

template <size_t... I>
constexpr std::array<StatusCodeService, sizeof...(I)> MakeServices(std::index_sequence<I...>) {
  return {StatusCodeService{&ReportToSlot<I>}...};
}

constexpr auto kServices =
    MakeServices(std::make_index_sequence<StatusCodeRecorder::kMaxInstances>());

// Only finds a slot; the constructor body claims it.
size_t AcquireSlot() {
  for (size_t i = 0; i < recorders.size(); ++i) {
    if (recorders[i] == nullptr) return i;
  }
  throw std::length_error("StatusCodeRecorder: every slot is in use");
}

}  // namespace

// slot_ must stay declared before service_, whose initialiser reads it.
StatusCodeRecorder::StatusCodeRecorder() : slot_(AcquireSlot()), service_(kServices[slot_]) {
  recorders[slot_] = this;
}

StatusCodeRecorder::~StatusCodeRecorder() { recorders[slot_] = nullptr; }

void StatusCodeRecorder::Record(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
  reports_.push_back({type, value});
  if (observer_) observer_(reports_.back());
}

size_t StatusCodeRecorder::Count(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) const {
  return static_cast<size_t>(
      std::count(reports_.begin(), reports_.end(), StatusCodeReport{type, value}));
}

}  // namespace nvar::host
