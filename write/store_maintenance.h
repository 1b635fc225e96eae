// Putting rebuilt images in place: commit through the backend, the
// re-synchronisation of a store with its medium, and the start-up rebuild
// with default values.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// Options of RebuildWithDefaults.
inline constexpr UINT32 REBUILD_KEEP_UNDEFAULTED = 0x1;
inline constexpr UINT32 REBUILD_KEEP_PRESERVED = 0x2;
inline constexpr UINT32 REBUILD_ERASE_SUPERSEDED = 0x4;

inline constexpr EFI_STATUS_CODE_VALUE STATUS_CODE_DEFAULTS_REBUILD = 0x03108002;

// Replaces Store's content by Rebuilt through Store's backend.
EFI_STATUS CommitImage(DriverState& Driver, NvarStore* Store, NvarStore* Rebuilt,
                       BOOLEAN EraseSuperseded);
// EFI_SUCCESS when the image matches the medium; STORE_FORMATTED (3) when
// it was reloaded and the memory copy put back; STORE_CLAIMED (5) when it
// was reloaded and merged; or an error.
EFI_STATUS ResyncStore(DriverState& Driver, NvarStore* Store);
EFI_STATUS RebuildWithDefaults(DriverState& Driver, NvarStore* Store, BOOLEAN FromFirmware,
                               UINT32 Options);
// The built-in defaults file's raw section, in boot-services pool that the
// caller frees with FreePool.
EFI_STATUS ReadFirmwareDefaults(DriverState& Driver, void** Buffer, UINTN* Size);

// After an image was replaced every record pointer into it is stale: the
// enumeration position, the embedded defaults stores and the name cache
// are set up afresh.
void AfterImageReplaced(DriverState& Driver, NvarStore* Store);

}  // namespace nvar
