// Variables that earlier boot phases left in HOBs: the PeiVariableHob
// records gathered into "KovPeiVarStr", and the variables of one
// HobVariableStore. Both run once, inside start-up, and report nothing: a
// failure leaves variables unset and start-up goes on.
#pragma once

#include "nvar/driver_state.h"
#include "smm/hob_list.h"

namespace nvar {

// 9F7D5E81-252A-40E3-9106-D345255008BC
inline constexpr EFI_GUID PEI_VARIABLE_HOB_GUID = {
    0x9F7D5E81, 0x252A, 0x40E3, {0x91, 0x06, 0xD3, 0x45, 0x25, 0x50, 0x08, 0xBC}};
// AAF32C78-947B-439A-A180-2E144EC37792: authenticated record form.
inline constexpr EFI_GUID HOB_VARIABLE_STORE_AUTH_GUID = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
// DDCF3616-3275-4164-98B6-FE85707FFE7D: plain record form.
inline constexpr EFI_GUID HOB_VARIABLE_STORE_PLAIN_GUID = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};
// 01368881-C4AD-4B1D-B631-D57A8EC8DB6B: vendor of "KovPeiVarStr".
inline constexpr EFI_GUID KOV_PEI_VARIABLE_GUID = {
    0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};

inline constexpr UINTN kPeiRecordHeadSize = 18;
inline constexpr UINTN kPeiCollectionLimit = 0xC000;

// The first HOB of the authenticated form, else the first of the plain
// form; Out->Hob is null when there is neither (or no HOB list).
void FindHobVariableStore(DriverState& Driver, GuidHobView* Out);

// Gathers the PeiVariableHob records, first record of a name and vendor
// winning, into "KovPeiVarStr" (a 16-bit count, then the records). Nothing
// is written without any such HOB, when the collection buffer cannot be
// had, or when the records would pass 0xC000 bytes. A HOB too short for the
// record its Size field describes is passed over.
void CollectPeiVariables(DriverState& Driver);

// Sets every variable marked for application in the HobVariableStore. Only
// the bytes of the HOB are read: a record that would pass the image's end
// or the HOB's end ends the walk, and a record whose name is not a
// terminated UCS-2 string is not applied.
void ApplyHobVariableStore(DriverState& Driver, const GuidHobView* Store);

}  // namespace nvar
