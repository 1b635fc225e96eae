// Byte layout of one NVAR record: a 10-byte header, a body and an optional
// extension trailer. Shared by every reader and writer of store images.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

// "NVAR" as a little-endian 32-bit word.
inline constexpr UINT32 NVAR_SIGNATURE = 0x5241564E;
inline constexpr UINT32 NVAR_NEXT_NONE = 0xFFFFFF;

inline constexpr UINTN kNvarHeaderSize = 10;
inline constexpr UINTN kNvarIndexNameOffset = 11;   // after the 1-byte GuidIndex
inline constexpr UINTN kNvarInlineNameOffset = 26;  // after the 16-byte GUID
inline constexpr UINTN kNvarMinSize = 11;
inline constexpr UINTN kNvarMaxSize = 0xFFFE;

// Record flags (header offset 9).
inline constexpr UINT8 NVAR_RUNTIME = 0x01;
inline constexpr UINT8 NVAR_ASCII_NAME = 0x02;
inline constexpr UINT8 NVAR_INLINE_GUID = 0x04;
inline constexpr UINT8 NVAR_DATA_ONLY = 0x08;
inline constexpr UINT8 NVAR_HAS_EXTENSION = 0x10;
inline constexpr UINT8 NVAR_HW_ERROR_RECORD = 0x20;
inline constexpr UINT8 NVAR_AUTHENTICATED = 0x40;
inline constexpr UINT8 NVAR_LIVE = 0x80;

// Extension flags (first byte of the trailer).
inline constexpr UINT8 NVAR_EXT_CHECKSUM = 0x01;
inline constexpr UINT8 NVAR_EXT_COUNT_AUTH = 0x10;
inline constexpr UINT8 NVAR_EXT_TIME_AUTH = 0x20;
inline constexpr UINT8 NVAR_EXT_AUTH_MASK = 0x30;

// Extension sizes written by this system.
inline constexpr UINTN kNvarTimeAuthExtSize = 43;    // flags, TimeValue, KeyDigest, size
inline constexpr UINTN kNvarTimeUpdateExtSize = 11;  // flags, TimeValue, size
inline constexpr UINTN kNvarExtMinSize = 3;          // flags byte and the size word

// The header as it lies in a store image. All fields are byte arrays so the
// struct can overlay any byte position; read them through store/nvar_record.h.
struct NvarHeader {
  UINT8 Signature[4];
  UINT8 Size[2];
  UINT8 Next[3];
  UINT8 Flags;
};
static_assert(sizeof(NvarHeader) == kNvarHeaderSize, "NvarHeader is 10 bytes");
static_assert(offsetof(NvarHeader, Signature) == 0);
static_assert(offsetof(NvarHeader, Size) == 4);
static_assert(offsetof(NvarHeader, Next) == 6);
static_assert(offsetof(NvarHeader, Flags) == 9);

// A record is addressed by its first byte; its length is in its header.
struct NvarRecord {
  NvarHeader Header;
};
static_assert(sizeof(NvarRecord) == kNvarHeaderSize);

// Offsets within the extension trailer.
inline constexpr UINTN kNvarExtTimeOffset = 1;
inline constexpr UINTN kNvarExtDigestOffset = 9;
inline constexpr UINTN kNvarTimeValueSize = 8;
inline constexpr UINTN kNvarKeyDigestSize = 32;

}  // namespace nvar
