/*
 * Fills a store image record by record from the caller's random generator, as a rule until the
 * builder has no room left. Each step draws a kind: an update of an earlier record, deliberate
 * damage, or a new record whose form, GUID, trailer and flags are drawn in turn. Offsets of new
 * records that were not deleted are kept for later updates to link to. All choices share one
 * generator, so adding or reordering a draw changes those that follow for the same seed.
 */
#include "tests/write/random_store_image.h"

#include <exception>

#include "tests/fixture/image_builder.h"

namespace nvar::test {
namespace {

using fixture::ImageBuilder;
using fixture::RecordPlan;

// An extension of one of the kinds stores hold: time-based (the form a
// copy writes), time-based with a checksum or with the count-based bit as
// well, count-based, or a checksum only.
void AddAnyExtension(std::mt19937& Random, RecordPlan* R) {
  const uint8_t time[8] = {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(Random())};
  const uint8_t digest[32] = {9, static_cast<uint8_t>(Random())};
  switch (Random() % 6) {
    case 0:
    case 1:
      R->Authenticated = true;
      R->Extension = fixture::TimeAuthExtension(time, digest);
      break;
    case 2:
      R->Authenticated = true;
      R->Extension = fixture::TimeAuthExtension(time, digest);
      R->Extension->Checksum = true;
      break;
    case 3:
      R->Authenticated = true;
      R->Extension = fixture::TimeAuthExtension(time, digest);
      // Added to the flags the time-based form already has, so the record claims both kinds; the
      // next case sets 0x10 alone.
      R->Extension->Flags |= 0x10;
      break;
    case 4:
      R->Authenticated = true;
      R->Extension = fixture::ExtensionPlan{};
      R->Extension->Flags = 0x10;  // count-based
      R->Extension->Body = {1, 2, 3, 4, 5, 6, 7, 8};
      break;
    default:
      R->Extension = fixture::ExtensionPlan{};
      R->Extension->Checksum = true;
      break;
  }
}

}  // namespace

// N goes into the first field and the last two bytes, so different numbers give different GUIDs:
// 300 gives 0x1360 and the bytes 0x01, 0x2C.
EFI_GUID RandomStoreGuid(unsigned N) {
  return {0x1234 + N, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, static_cast<uint8_t>(N >> 8),
                                       static_cast<uint8_t>(N)}};
}

// The stem repeats every 5 numbers and the digit every 10, so numbers share names: 3 and 23 both
// give "A3", and with four vendors both fall to vendor 3, which can store one variable twice.
// U+0416 does not fit in one byte, so a wide name cannot take a one-byte form.
std::u16string RandomStoreName(unsigned N, bool Wide) {
  std::u16string name = Wide ? u"\u0416" : u"";
  const char* stems[] = {"Boot", "Driver", "Setup", "A", "PlatformData"};
  for (const char* c = stems[N % 5]; *c != 0; ++c) name += static_cast<char16_t>(*c);
  name += static_cast<char16_t>(u'0' + N % 10);
  return name;
}

std::vector<uint8_t> RandomStoreImage(std::mt19937& Random, const RandomStoreShape& Shape) {
  ImageBuilder b(Shape.Size, Shape.RecordsOffset);
  std::vector<size_t> heads;  // records that may take an update
  // Gives 0 to n - 1; n must not be 0, which is why updates wait until heads has an entry.
  auto pick = [&](unsigned n) { return static_cast<unsigned>(Random() % n); };
  for (int step = 0; step < 4000; ++step) {
    try {
      // Without Junk, kind 4 is an ordinary record, as is an update drawn while heads is empty.
      const unsigned kind = pick(Shape.Junk ? 24 : 20);
      if (kind < 3 && !heads.empty()) {  // an update of some earlier variable
        const size_t at = b.Append(fixture::Update(std::vector<uint8_t>(pick(80), 0x5A)));
        const size_t head = heads[pick(static_cast<unsigned>(heads.size()))];
        if (!Shape.CutLinks) {
          if (pick(4) != 0) b.Link(head, at);
          continue;
        }
        const unsigned link = pick(6);
        // The low 16 bits hold the distance and the top byte stays 0xFF: a distance of 0x120 is
        // stored as 0xFF0120. A draw of 1 leaves the update unlinked.
        if (link == 0) b.SetU24(head + 6, 0xFF0000 | static_cast<uint32_t>(at - head));  // cut short
        else if (link != 1) b.Link(head, at);
        continue;
      }
      if (kind == 3) {  // damage: an erased signature
        RecordPlan r = fixture::Var(u"Damaged", RandomStoreGuid(0), {1, 2, 3});
        r.EraseSignature = true;
        b.Append(r);
        continue;
      }
      if (Shape.Junk && kind == 4) {  // damage: junk bytes
        b.AppendRaw(std::vector<uint8_t>(1 + pick(30), static_cast<uint8_t>(pick(256))));
        continue;
      }
      const unsigned n = pick(Shape.ManyGuids ? 400 : 40);
      RecordPlan r = fixture::Var(RandomStoreName(n, n % 7 == 0),
                                  RandomStoreGuid(Shape.ManyGuids ? n : n % 4),
                                  std::vector<uint8_t>(pick(120), static_cast<uint8_t>(n)));
      if (pick(6) == 0) r.Name_Form = fixture::NameForm::Ucs2;  // units below 0x100 in UCS-2 form
      // The index is a single byte, so with many vendors the table stops growing near 250 entries
      // and later records carry their GUID inline.
      if (pick(Shape.InlineOneIn) == 0 || (Shape.ManyGuids && b.GuidCount() >= 250)) {
        r.Guid_Form = fixture::GuidForm::Inline;
      } else if (Shape.TwinGuidEntries && pick(12) == 0) {
        if (pick(3) == 0 && b.GuidCount() < 250) b.SetGuidEntry(b.GuidCount(), r.Guid);
        r.GuidIndex = static_cast<uint8_t>(pick(static_cast<unsigned>(b.GuidCount()) + 2));
      } else if (!Shape.TwinGuidEntries && pick(60) == 0) {
        r.GuidIndex = static_cast<uint8_t>(b.GuidCount() + pick(3));  // no entry (yet)
      }
      r.Runtime = pick(2) == 0;
      r.HwErrorRecord = pick(15) == 0;
      if (Shape.EveryTrailer) {
        if (pick(12) == 0) AddAnyExtension(Random, &r);
      } else if (pick(40) == 0) {
        const uint8_t time[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const uint8_t digest[32] = {9};
        r.Authenticated = true;
        r.Extension = fixture::TimeAuthExtension(time, digest);
      }
      if (Shape.FlagOverrides && pick(30) == 0) {
        r.FlagsOverride = static_cast<uint8_t>(0x80 | pick(0x80));
      }
      if (pick(25) == 0) r.RawName = std::vector<uint8_t>{'N', 'o', 'E', 'n', 'd'};  // no terminator
      if (pick(40) == 0) r.Name = u"";
      const size_t at = b.Append(r);
      // A deleted record stays out of heads, so no later update is linked to it.
      if (pick(6) == 0) b.Delete(at);
      else heads.push_back(at);
    } catch (const std::exception&) {
      break;  // the image is full
    }
  }
  return b.Bytes();
}

RandomStoreShape DamagedStoreShape(size_t Size, size_t RecordsOffset, bool ManyGuids) {
  RandomStoreShape shape;
  shape.Size = Size;
  shape.RecordsOffset = RecordsOffset;
  shape.ManyGuids = ManyGuids;
  shape.Junk = true;
  shape.CutLinks = true;
  shape.InlineOneIn = 8;
  shape.TwinGuidEntries = false;
  shape.EveryTrailer = true;
  shape.FlagOverrides = true;
  return shape;
}

}  // namespace nvar::test
