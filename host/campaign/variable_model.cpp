/*
 * Works out what a set request answers and leaves behind, and how the lifecycle changes the
 * variables. Predict never touches the model: it edits a copy, which takes effect only when the
 * caller passes it to SetState. Its checks run in a fixed order, so a request wrong in two ways
 * gets the status of the first. The lifecycle methods do change the state in place, and the phase
 * they set decides what Predict refuses and Visible hides.
 */
#include "host/campaign/variable_model.h"

#include <cstring>
#include <sstream>

#include "host/guid_text.h"
#include "nvar/variable_attributes.h"
#include "nvar/variable_guids.h"

namespace nvar::campaign {
namespace {

constexpr uint32_t kNv = EFI_VARIABLE_NON_VOLATILE;
constexpr uint32_t kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t kRt = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kAp = EFI_VARIABLE_APPEND_WRITE;

// Orders by bytes in memory, not by field values; the map only needs a consistent order, and
// equality uses the same comparison.
int CompareGuid(const EFI_GUID& A, const EFI_GUID& B) { return std::memcmp(&A, &B, sizeof(A)); }

}  // namespace

bool ModelKey::operator<(const ModelKey& Other) const {
  if (Name != Other.Name) return Name < Other.Name;
  return CompareGuid(Guid, Other.Guid) < 0;
}

bool ModelKey::operator==(const ModelKey& Other) const {
  return Name == Other.Name && CompareGuid(Guid, Other.Guid) == 0;
}

EFI_STATUS VariableModel::Predict(const SetRequest& R, ModelState* After) const {
  *After = state_;
  const uint32_t a = R.Attributes;
  // The append bit describes the request, not the variable, so it is neither stored nor compared
  // with stored attributes.
  const uint32_t plain = a & ~kAp;
  if (R.Name.empty()) return EFI_INVALID_PARAMETER;
  if ((a & ~0x7Fu) != 0) return EFI_INVALID_PARAMETER;
  // Unsigned data never passes an authenticated write.
  if ((a & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0) {
    return kAnyFailure;
  }
  if ((a & kRt) != 0 && (a & kBs) == 0) return EFI_INVALID_PARAMETER;
  const bool runtime = phase_ == ModelPhase::Runtime;
  // Zero attributes pass because they ask for a delete; anything else must carry both bits at
  // runtime.
  if (runtime && a != 0 && (a & (kNv | kRt)) != (kNv | kRt)) return EFI_INVALID_PARAMETER;
  // Looks at the request alone, before the lookup: 0xFFFF bytes pass, 0x10000 do not, even on a
  // request that would delete.
  if (R.Data.size() > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  // Hardware error records only under their own GUID and names.
  if ((a & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 && (a & kBs) != 0 &&
      ((a & kAp) != 0 || !R.Data.empty())) {
    return EFI_INVALID_PARAMETER;
  }

  const ModelKey key{R.Name, R.Guid};
  const auto it = state_.find(key);
  const bool exists = it != state_.end();
  if (exists) {
    const ModelValue& v = it->second;
    // A variable without runtime access is not there for the OS at all.
    if (runtime && (v.Attributes & kRt) == 0) return EFI_INVALID_PARAMETER;
    // A variable never moves between the volatile and non-volatile store.
    if ((a & kBs) != 0 && (a & kNv) != (v.Attributes & kNv)) return EFI_INVALID_PARAMETER;
  }
  // Without boot service access, or with neither data nor the append bit, the request is a delete.
  // An append of no data still counts as a write, so it can never erase a variable.
  const bool write = (a & kBs) != 0 && ((a & kAp) != 0 || (a != 0 && !R.Data.empty()));
  if (!write) {
    if (!exists) return EFI_NOT_FOUND;
    // The OS can see a volatile variable with runtime access but cannot delete it.
    if (runtime && (it->second.Attributes & kNv) == 0) return EFI_INVALID_PARAMETER;
    After->erase(key);
    return EFI_SUCCESS;
  }
  if (!exists) {
    // Appending nothing to an absent variable succeeds without creating it.
    if ((a & kAp) != 0 && R.Data.empty()) return EFI_SUCCESS;
    (*After)[key] = ModelValue{plain, R.Data};
    return EFI_SUCCESS;
  }
  // An update keeps the attributes it was created with.
  if (plain != it->second.Attributes) return EFI_INVALID_PARAMETER;
  ModelValue& v = (*After)[key];
  if ((a & kAp) != 0) {
    v.Data.insert(v.Data.end(), R.Data.begin(), R.Data.end());
  } else {
    v.Data = R.Data;
  }
  // Only an append gets here, as replacement data was limited above: 0xFFF0 stored bytes plus 0x20
  // make 0x10010. The copy has already grown, so it is put back.
  if (v.Data.size() > 0xFFFF) {
    *After = state_;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

void VariableModel::Reboot() {
  // Filtering comes first; done later, it would drop the start-up volatiles added below.
  state_ = NonVolatile(state_);
  phase_ = ModelPhase::Boot;
  for (const auto& [k, v] : startupVolatiles_) state_[k] = v;
  state_[ModelKey{u"HwErrRecSupport", EFI_GLOBAL_VARIABLE}] = ModelValue{kNv | kBs | kRt, {1, 0}};
}

void VariableModel::ReadyToLock() {
  // Acts once per boot. A repeat would clear the lock variable again, and after ExitBootServices
  // it would take the phase back from Runtime.
  if (phase_ != ModelPhase::Boot) return;
  phase_ = ModelPhase::Locked;
  state_[ModelKey{u"MemoryOverwriteRequestControlLock", MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID}] =
      ModelValue{kNv | kBs | kRt, {0}};
  const ModelKey mor{u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID};
  // Unlike the lock variable, this one keeps a value that is already there.
  if (state_.find(mor) == state_.end()) state_[mor] = ModelValue{kNv | kBs | kRt, {0}};
}

void VariableModel::ExitBootServices() {
  // Creates the MOR variables if the boot skipped ready-to-lock; otherwise it does nothing.
  ReadyToLock();
  phase_ = ModelPhase::Runtime;
}

ModelState VariableModel::Visible() const { return VisibleIn(state_, phase_); }

ModelState VariableModel::VisibleIn(const ModelState& S, ModelPhase P) {
  if (P != ModelPhase::Runtime) return S;
  ModelState out;
  for (const auto& [k, v] : S) {
    if ((v.Attributes & kRt) != 0) out.emplace(k, v);
  }
  return out;
}

ModelState VariableModel::NonVolatile(const ModelState& S) {
  ModelState out;
  for (const auto& [k, v] : S) {
    if ((v.Attributes & kNv) != 0) out.emplace(k, v);
  }
  return out;
}

uint64_t VariableModel::RecordBytes(const ModelKey& K, const ModelValue& V) {
  // 10-byte header, a GUID index, the UCS-2 name with terminator, the data;
  // an authenticated variable's extension (TimeValue, KeyDigest) on top.
  const bool authenticated = (V.Attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                              EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0;
  // A 4-character name with 3 data bytes counts 10 + 1 + 10 + 3 = 24, or 88 when authenticated.
  return 10 + 1 + 2 * (K.Name.size() + 1) + V.Data.size() + (authenticated ? 64 : 0);
}

uint64_t VariableModel::NonVolatileBytes(const ModelState& S) {
  uint64_t total = 0;
  for (const auto& [k, v] : S) {
    if ((v.Attributes & kNv) != 0) total += RecordBytes(k, v);
  }
  return total;
}

std::string DescribeKey(const ModelKey& K) {
  std::string name;
  for (char16_t c : K.Name) name += c < 0x80 ? static_cast<char>(c) : '?';
  return name + "/" + host::GuidToString(K.Guid).substr(0, 8);
}

std::string DescribeState(const ModelState& S) {
  std::ostringstream out;
  for (const auto& [k, v] : S) {
    out << "  " << DescribeKey(k) << " attrs 0x" << std::hex << v.Attributes << std::dec << " "
        << v.Data.size() << " bytes\n";
  }
  return out.str();
}

}  // namespace nvar::campaign
