#include "firmware/lifecycle_signals.h"

#include "firmware/runtime_takeover.h"
#include "firmware/variable_forwarders.h"

namespace nvar::firmware {
namespace {

void Signal(FirmwarePlatform& Platform, const EFI_GUID& Guid) {
  EFI_HANDLE handle = nullptr;
  SmmProtocolInstall(Platform.SmmProtocols, &handle, &Guid, nullptr);
}

void OnExitBootServices(EFI_EVENT, void*) {
  FirmwarePlatform* p = ActivePlatform();
  if (p == nullptr) return;
  Signal(*p, EXIT_BOOT_SERVICES_NOTIFY_GUID);
  ForwardExitBootServices();
  GiveBackVariableServices(*p);
}

}  // namespace

void SignalLoadedAfterBoot(FirmwarePlatform& Platform) {
  Signal(Platform, EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID);
  Signal(Platform, SMM_READY_TO_BOOT_NOTIFY_GUID);
}

EFI_STATUS WatchExitBootServices(FirmwarePlatform& Platform) {
  constexpr EFI_TPL kTplNotify = 16;
  return Platform.FirmwareBs->CreateEventEx(EVT_NOTIFY_SIGNAL, kTplNotify, &OnExitBootServices,
                                            nullptr, &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES,
                                            &Platform.ExitBootServicesEvent);
}

}  // namespace nvar::firmware
