// What another SMM driver does with the LockControl table the variable
// driver publishes in the SMM configuration table: finds the two bytes
// (EnforceLock, OverrideLock) and changes them in place.
#pragma once

#include "host/platform/host_platform.h"
#include "nvar/platform_guids.h"

namespace nvar::host {

// The published bytes, or null before the driver has published them.
inline volatile UINT8* PublishedLockControl(HostPlatform& platform) {
  return static_cast<volatile UINT8*>(platform.SmmConfiguration().Find(LOCK_CONTROL_TABLE_GUID));
}

// Writes both bytes; false when they are not published.
inline bool SetLockControl(HostPlatform& platform, UINT8 enforceLock, UINT8 overrideLock) {
  volatile UINT8* bytes = PublishedLockControl(platform);
  if (bytes == nullptr) return false;
  bytes[0] = enforceLock;
  bytes[1] = overrideLock;
  return true;
}

}  // namespace nvar::host
