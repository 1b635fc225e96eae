// The platform instance the layer's context-less flash functions reach;
// the host tests call the BlockFlash functions directly and start none.
#include "firmware/firmware_platform.h"

namespace nvar::firmware {

FirmwarePlatform* ActivePlatform() { return nullptr; }
void SetActivePlatform(FirmwarePlatform*) {}

}  // namespace nvar::firmware
