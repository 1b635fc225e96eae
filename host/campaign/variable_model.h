// VariableModel: what the variable services must show, as plainly as it can
// be written down. A map from (name, vendor GUID) to attributes and data,
// with the rules a caller of the communication buffer reaches on ordinary
// vendor GUIDs: create, update, append, delete, attribute changes refused,
// the lifecycle phases (ready-to-lock creates the MOR variables, runtime
// hides and refuses variables without runtime access) and reboots (volatile
// variables are gone, start-up writes "HwErrRecSupport").
//
// The model predicts the status of each request and the state after it.
// It knows nothing of records, areas or reclaims: storage is only a number
// of bytes, estimated generously, so that the campaign can keep its
// requests inside what the store surely holds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"

namespace nvar::campaign {

enum class ModelPhase { Boot, Locked, Runtime };

struct ModelKey {
  std::u16string Name;
  EFI_GUID Guid{};
  bool operator<(const ModelKey& Other) const;
  bool operator==(const ModelKey& Other) const;
};

struct ModelValue {
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
  bool operator==(const ModelValue& Other) const = default;
};

using ModelState = std::map<ModelKey, ModelValue>;

struct SetRequest {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

// The prediction for a request whose outcome the model leaves to rules it
// does not restate (authenticated writes): some error, nothing changed.
inline constexpr EFI_STATUS kAnyFailure = kEfiErrorBit | 0xFFFF;

class VariableModel {
 public:
  const ModelState& State() const { return state_; }
  void SetState(ModelState State) { state_ = std::move(State); }
  ModelPhase Phase() const { return phase_; }

  // The status SetVariable must answer, and the state it leaves.
  EFI_STATUS Predict(const SetRequest& R, ModelState* After) const;

  // The volatile variables start-up itself creates at every boot (the
  // Secure Boot state, for example), as the first boot showed them.
  void SetStartupVolatiles(ModelState S) { startupVolatiles_ = std::move(S); }

  // Lifecycle.
  void Reboot();       // volatile variables gone, start-up's own writes
  void ReadyToLock();  // the MOR variables
  void ExitBootServices();

  // What GetNextVariableName and GetVariable show in the current phase.
  ModelState Visible() const;
  static ModelState VisibleIn(const ModelState& S, ModelPhase P);
  // Non-volatile part of a state: what a reboot keeps.
  static ModelState NonVolatile(const ModelState& S);

  // Generous estimate of the bytes the non-volatile variables take in a
  // store (record header, GUID index, UCS-2 name, data).
  static uint64_t RecordBytes(const ModelKey& K, const ModelValue& V);
  static uint64_t NonVolatileBytes(const ModelState& S);

 private:
  ModelState state_;
  ModelState startupVolatiles_;
  ModelPhase phase_ = ModelPhase::Boot;
};

std::string DescribeKey(const ModelKey& K);
std::string DescribeState(const ModelState& S);

}  // namespace nvar::campaign
