// EFI_STATUS with the UEFI names and values. Error codes have bit 63 set;
// warnings and the driver's positive internal values do not.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

using EFI_STATUS = UINTN;

inline constexpr UINTN kEfiErrorBit = 0x8000000000000000ULL;

constexpr EFI_STATUS EfiError(UINTN code) { return kEfiErrorBit | code; }
constexpr bool EFI_ERROR(EFI_STATUS s) { return (s & kEfiErrorBit) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EfiError(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiError(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EfiError(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiError(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiError(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EfiError(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiError(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiError(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiError(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiError(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = EfiError(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = EfiError(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiError(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EfiError(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiError(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EfiError(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = EfiError(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = EfiError(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = EfiError(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiError(20);
inline constexpr EFI_STATUS EFI_ABORTED = EfiError(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = EfiError(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = EfiError(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EfiError(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EfiError(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiError(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = EfiError(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = EfiError(28);
inline constexpr EFI_STATUS EFI_END_OF_FILE = EfiError(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EfiError(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiError(33);

inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

// Positive internal results of the store backends and re-synchronisation.
// BeginRewrite: the store has no second area and is rewritten by copying.
inline constexpr EFI_STATUS REWRITE_BY_COPY = 0x4000000000000001ULL;
// Reload and ResyncStore: no usable copy was found, the area was formatted.
inline constexpr EFI_STATUS STORE_FORMATTED = 3;
// Reload and ResyncStore: a copy was loaded and claimed as the main area.
inline constexpr EFI_STATUS STORE_CLAIMED = 5;
// The setup-password hook's answer to a password command it has taken.
inline constexpr EFI_STATUS PASSWORD_COMMAND_TAKEN = 0x800000000000005FULL;

}  // namespace nvar
