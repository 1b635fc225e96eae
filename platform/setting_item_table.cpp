// SettingItemTable: the settings inside the setup variables that the item
// owner also keeps, one row per setting, in the order rows are visited.
#include "platform/setting_items.h"

#include "nvar/platform_guids.h"

namespace nvar {
namespace {

// Rows point at these four arrays and not at literals of their own, because GuidsFollowNames tells
// variables apart by address, not by characters. A row with its own u"Setup" would be taken for a
// kOcmr row and checked against the wrong GUID.
constexpr CHAR16 kSetup[] = u"Setup";
constexpr CHAR16 kCpuSetup[] = u"CpuSetup";
constexpr CHAR16 kSaSetup[] = u"SaSetup";
constexpr CHAR16 kOcmr[] = u"VARSTORE_OCMR_SETTINGS_NAME";

// Row 10 covers bytes 2759 to 2762 of kOcmr and row 11 starts right behind it at 2763; no two rows
// overlap. Many multi-byte fields start at odd offsets, so they have no natural alignment. The
// kOcmr rows climb by offset while their items jump, so a search that expects sorted items would
// miss rows. Part of that layout repeats every 77 bytes: the 4-byte field at 2759 returns at 2836
// and 2913.
constexpr SettingItemRow kRows[] = {
    {0x800000010000701A, SETUP_VARIABLE_GUID, kSetup, 3380, 1},  // 1
    {0x800000010000701B, SETUP_VARIABLE_GUID, kSetup, 3381, 1},  // 2
    {0x800000010000701F, CPU_SETUP_GUID, kCpuSetup, 173, 1},  // 3
    {0x8000000100007020, SETUP_VARIABLE_GUID, kSetup, 3458, 1},  // 4
    {0x8000000100007021, CPU_SETUP_GUID, kCpuSetup, 167, 1},  // 5
    {0x8000000100007022, SA_SETUP_GUID, kSaSetup, 168, 1},  // 6
    {0x8000000100007023, SETUP_VARIABLE_GUID, kSetup, 2565, 1},  // 7
    {0x8000000100007024, SA_SETUP_GUID, kSaSetup, 175, 1},  // 8
    {0x8000000000007032, OCMR_SETTINGS_GUID, kOcmr, 2758, 1},  // 9
    {0x8000000000007056, OCMR_SETTINGS_GUID, kOcmr, 2759, 4},  // 10
    {0x8000000000007057, OCMR_SETTINGS_GUID, kOcmr, 2763, 2},  // 11
    {0x8000000000007058, OCMR_SETTINGS_GUID, kOcmr, 2765, 2},  // 12
    {0x8000000000007059, OCMR_SETTINGS_GUID, kOcmr, 2767, 4},  // 13
    {0x800000000000705A, OCMR_SETTINGS_GUID, kOcmr, 2771, 4},  // 14
    {0x800000000000705B, OCMR_SETTINGS_GUID, kOcmr, 2775, 2},  // 15
    {0x800000000000705C, OCMR_SETTINGS_GUID, kOcmr, 2777, 2},  // 16
    {0x800000000000705D, OCMR_SETTINGS_GUID, kOcmr, 2779, 2},  // 17
    {0x800000000000705E, OCMR_SETTINGS_GUID, kOcmr, 2781, 2},  // 18
    {0x800000000000705F, OCMR_SETTINGS_GUID, kOcmr, 2783, 2},  // 19
    {0x8000000000007033, OCMR_SETTINGS_GUID, kOcmr, 2817, 1},  // 20
    {0x8000000000007034, OCMR_SETTINGS_GUID, kOcmr, 2818, 1},  // 21
    {0x8000000000007035, OCMR_SETTINGS_GUID, kOcmr, 2819, 1},  // 22
    {0x8000000000007036, OCMR_SETTINGS_GUID, kOcmr, 2820, 1},  // 23
    {0x8000000000007037, OCMR_SETTINGS_GUID, kOcmr, 2821, 2},  // 24
    {0x8000000000007038, OCMR_SETTINGS_GUID, kOcmr, 2823, 2},  // 25
    {0x8000000000007039, OCMR_SETTINGS_GUID, kOcmr, 2825, 2},  // 26
    {0x800000000000703A, OCMR_SETTINGS_GUID, kOcmr, 2827, 2},  // 27
    {0x800000000000703B, OCMR_SETTINGS_GUID, kOcmr, 2829, 2},  // 28
    {0x800000000000703C, OCMR_SETTINGS_GUID, kOcmr, 2831, 2},  // 29
    {0x800000000000703D, OCMR_SETTINGS_GUID, kOcmr, 2833, 2},  // 30
    {0x800000000000703E, OCMR_SETTINGS_GUID, kOcmr, 2835, 1},  // 31
    {0x8000000000007060, OCMR_SETTINGS_GUID, kOcmr, 2836, 4},  // 32
    {0x8000000000007061, OCMR_SETTINGS_GUID, kOcmr, 2840, 2},  // 33
    {0x8000000000007062, OCMR_SETTINGS_GUID, kOcmr, 2842, 2},  // 34
    {0x8000000000007063, OCMR_SETTINGS_GUID, kOcmr, 2844, 4},  // 35
    {0x8000000000007064, OCMR_SETTINGS_GUID, kOcmr, 2848, 4},  // 36
    {0x8000000000007065, OCMR_SETTINGS_GUID, kOcmr, 2852, 2},  // 37
    {0x8000000000007066, OCMR_SETTINGS_GUID, kOcmr, 2854, 2},  // 38
    {0x8000000000007067, OCMR_SETTINGS_GUID, kOcmr, 2856, 2},  // 39
    {0x8000000000007068, OCMR_SETTINGS_GUID, kOcmr, 2858, 2},  // 40
    {0x8000000000007069, OCMR_SETTINGS_GUID, kOcmr, 2860, 2},  // 41
    {0x800000000000703F, OCMR_SETTINGS_GUID, kOcmr, 2894, 1},  // 42
    {0x8000000000007040, OCMR_SETTINGS_GUID, kOcmr, 2895, 1},  // 43
    {0x8000000000007041, OCMR_SETTINGS_GUID, kOcmr, 2896, 1},  // 44
    {0x8000000000007042, OCMR_SETTINGS_GUID, kOcmr, 2897, 1},  // 45
    {0x8000000000007043, OCMR_SETTINGS_GUID, kOcmr, 2898, 2},  // 46
    {0x8000000000007044, OCMR_SETTINGS_GUID, kOcmr, 2900, 2},  // 47
    {0x8000000000007045, OCMR_SETTINGS_GUID, kOcmr, 2902, 2},  // 48
    {0x8000000000007046, OCMR_SETTINGS_GUID, kOcmr, 2904, 2},  // 49
    {0x8000000000007047, OCMR_SETTINGS_GUID, kOcmr, 2906, 2},  // 50
    {0x8000000000007048, OCMR_SETTINGS_GUID, kOcmr, 2908, 2},  // 51
    {0x8000000000007049, OCMR_SETTINGS_GUID, kOcmr, 2910, 2},  // 52
    {0x800000000000704A, OCMR_SETTINGS_GUID, kOcmr, 2912, 1},  // 53
    {0x800000000000706A, OCMR_SETTINGS_GUID, kOcmr, 2913, 4},  // 54
    {0x800000000000706B, OCMR_SETTINGS_GUID, kOcmr, 2917, 2},  // 55
    {0x800000000000706C, OCMR_SETTINGS_GUID, kOcmr, 2919, 2},  // 56
    {0x800000000000706D, OCMR_SETTINGS_GUID, kOcmr, 2921, 4},  // 57
    {0x800000000000706E, OCMR_SETTINGS_GUID, kOcmr, 2925, 4},  // 58
    {0x800000000000706F, OCMR_SETTINGS_GUID, kOcmr, 2929, 2},  // 59
    {0x8000000000007070, OCMR_SETTINGS_GUID, kOcmr, 2931, 2},  // 60
    {0x8000000000007071, OCMR_SETTINGS_GUID, kOcmr, 2933, 2},  // 61
    {0x8000000000007072, OCMR_SETTINGS_GUID, kOcmr, 2935, 2},  // 62
    {0x8000000000007073, OCMR_SETTINGS_GUID, kOcmr, 2937, 2},  // 63
    {0x800000000000704B, OCMR_SETTINGS_GUID, kOcmr, 2971, 1},  // 64
    {0x800000000000704C, OCMR_SETTINGS_GUID, kOcmr, 2972, 1},  // 65
    {0x800000000000704D, OCMR_SETTINGS_GUID, kOcmr, 2973, 1},  // 66
    {0x800000000000704E, OCMR_SETTINGS_GUID, kOcmr, 2974, 1},  // 67
    {0x800000000000704F, OCMR_SETTINGS_GUID, kOcmr, 2975, 2},  // 68
    {0x8000000000007050, OCMR_SETTINGS_GUID, kOcmr, 2977, 2},  // 69
    {0x8000000000007051, OCMR_SETTINGS_GUID, kOcmr, 2979, 2},  // 70
    {0x8000000000007052, OCMR_SETTINGS_GUID, kOcmr, 2981, 2},  // 71
    {0x8000000000007053, OCMR_SETTINGS_GUID, kOcmr, 2983, 2},  // 72
    {0x8000000000007054, OCMR_SETTINGS_GUID, kOcmr, 2985, 2},  // 73
    {0x8000000000007055, OCMR_SETTINGS_GUID, kOcmr, 2987, 2},  // 74
    {0x8000000000007001, SA_SETUP_GUID, kSaSetup, 240, 1},  // 75
    {0x8000000000007002, SA_SETUP_GUID, kSaSetup, 242, 1},  // 76
    {0x8000000000007003, SA_SETUP_GUID, kSaSetup, 274, 31},  // 77
    {0x8000000000007004, SA_SETUP_GUID, kSaSetup, 305, 31},  // 78
    {0x8000000000007005, SA_SETUP_GUID, kSaSetup, 336, 31},  // 79
    {0x8000000000007006, SA_SETUP_GUID, kSaSetup, 367, 31},  // 80
};

constexpr UINTN kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// SettingItemTable is a bare pointer without a length, so its users depend on kSettingItemRows.
// With fewer rows here, a loop over that count would read past the array; with more, it would miss
// the last ones.
static_assert(kRowCount == kSettingItemRows, "the table has exactly 80 rows");

// Counts characters up to the terminator, which is left out: kSaSetup gives 7. It is constexpr so
// that Fingerprint can call it while compiling.
constexpr UINTN NameLength(const CHAR16* Name) {
  UINTN n = 0;
  while (Name[n] != 0) ++n;
  return n;
}

// A fingerprint of every row's item, offset, size and variable name, in
// table order; the expected value was computed from the row list the item
// owner publishes. A changed, missing or reordered row fails the build.
constexpr UINT64 Fingerprint() {
  UINT64 fp = 0;
  for (const SettingItemRow& row : kRows) {
    // Multiplying before each addition makes a value's position count, not just the value. The
    // result wraps modulo 2^64 already in the first row, which is well defined for unsigned types
    // and so allowed in a constant expression.
    fp = fp * 1000003u + row.Item;
    // Offset and size share one step without colliding, because every size in the table is below
    // 131: row 1 gives 3380 * 131 + 1 = 442781, and no other pair with such a size gives that
    // number.
    fp = fp * 1000003u + row.Offset * 131u + row.Size;
    // The length stands in for the text. That tells the present names apart, as they have 5, 8, 7
    // and 27 characters; two names of equal length would count as the same.
    fp = fp * 1000003u + NameLength(row.Name);
  }
  return fp;
}
// An intended change to the rows needs a new constant here. The vendor GUIDs do not enter the sum,
// which is why GuidsFollowNames checks them separately.
static_assert(Fingerprint() == 0xD53FF6BFA97DDA77ULL, "the rows are the published ones");

// Every row's GUID is that of its variable.
constexpr bool GuidsFollowNames() {
  for (const SettingItemRow& row : kRows) {
    // Any name other than the first three falls through to OCMR_SETTINGS_GUID, so a fifth variable
    // needs an arm of its own.
    const EFI_GUID& g = row.Name == kSetup      ? SETUP_VARIABLE_GUID
                        : row.Name == kCpuSetup ? CPU_SETUP_GUID
                        : row.Name == kSaSetup  ? SA_SETUP_GUID
                                                : OCMR_SETTINGS_GUID;
    // Compared member by member because a byte view of the struct through a cast is not allowed in
    // a constant expression.
    if (g.Data1 != row.VendorGuid.Data1 || g.Data2 != row.VendorGuid.Data2 ||
        g.Data3 != row.VendorGuid.Data3) {
      return false;
    }
    for (UINTN i = 0; i < 8; ++i) {
      if (g.Data4[i] != row.VendorGuid.Data4[i]) return false;
    }
  }
  return true;
}
static_assert(GuidsFollowNames(), "each row names its variable's vendor GUID");

}  // namespace

// A const at namespace scope is private to its file by default; the extern declaration in the
// included header gives this pointer external linkage, while kRows itself stays private.
const SettingItemRow* const SettingItemTable = kRows;

}  // namespace nvar
