// StoreBackend: the nine operations through which a store image reaches
// its medium, and the flash-backed instance's extra fields. Addresses are
// addresses in the store's memory image; a BOOLEAN result of TRUE means
// success.
#pragma once

#include "nvar/efi_status.h"
#include "nvar/efi_types.h"

namespace nvar {

struct DriverState;
struct FlashAccess;
struct StoreBackend;

using BACKEND_RANGE = BOOLEAN (*)(StoreBackend* Backend, UINT8* Address, UINTN Length);
using BACKEND_WRITE = BOOLEAN (*)(StoreBackend* Backend, UINT8* Destination, UINTN Length,
                                  const UINT8* Source);
using BACKEND_BEGIN_REWRITE = EFI_STATUS (*)(StoreBackend* Backend, UINT8* Image, UINTN Length);
using BACKEND_END_REWRITE = EFI_STATUS (*)(StoreBackend* Backend, BOOLEAN Failed, UINT8* Image,
                                           UINTN Length, BOOLEAN EraseSuperseded);
using BACKEND_REBASE = EFI_STATUS (*)(StoreBackend* Backend, UINT8* NewImage);
using BACKEND_VERIFY = EFI_STATUS (*)(StoreBackend* Backend, UINT8* Image);
using BACKEND_RELOAD = EFI_STATUS (*)(StoreBackend* Backend, UINT8* Image, UINTN Length,
                                      BOOLEAN ReadOnly, UINT32* RecordsOffset);

struct StoreBackend {
  BACKEND_RANGE BeginUpdate;
  BACKEND_RANGE EndUpdate;
  BACKEND_RANGE Erase;
  BACKEND_WRITE Write;
  BACKEND_BEGIN_REWRITE BeginRewrite;
  BACKEND_END_REWRITE EndRewrite;
  BACKEND_REBASE Rebase;
  BACKEND_VERIFY Verify;
  BACKEND_RELOAD Reload;
  // The driver the backend serves: its AtRuntime flag and status-code
  // service decide what is reported.
  DriverState* Driver;
};

// The flash-backed store: main area and optional backup area of the same
// size, each wrapped as a firmware volume with one file.
struct FlashBackend {
  StoreBackend Ops;
  UINTN BackupArea;   // the area not in use; 0 with a single area
  INT64 Delta;        // MainArea - image address
  UINTN MainArea;     // the area that holds the current store
  FlashAccess* Flash;
};

}  // namespace nvar
