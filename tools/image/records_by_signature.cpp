#include "tools/image/records_by_signature.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <unordered_map>
#include <utility>

#include "nvar/auth_info.h"
#include "nvar/nvar_record_layout.h"
#include "nvar/variable_attributes.h"
#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "support/little_endian.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

// Offsets of the valid records the store walk reaches, in ascending order.
std::vector<size_t> WalkedRecords(const NvarStore& nv) {
  std::vector<size_t> out;
  NvarRecord* first = reinterpret_cast<NvarRecord*>(nv.First);
  if (!NvarIsValid(first, &nv)) return out;
  for (NvarRecord* r = first; r != nullptr; r = NvarNextRecord(r, &nv)) {
    out.push_back(static_cast<size_t>(NvarBytes(r) - nv.Begin));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool Walked(const std::vector<size_t>& walked, size_t at) {
  return std::binary_search(walked.begin(), walked.end(), at);
}

// A variable's identity as one string: its name, the NUL no name holds,
// then the GUID's bytes.
std::u16string VariableKey(const VariableEntry& v) {
  std::u16string key = v.Name;
  key.push_back(u'\0');
  char16_t guid[sizeof(EFI_GUID) / sizeof(char16_t)];
  std::memcpy(guid, &v.Guid, sizeof guid);
  key.append(guid, std::size(guid));
  return key;
}

struct Candidate {
  size_t Offset;
  NvarRecord* Record;
};

// The full variable a live full record holds, read with the whole area as
// the bound: its name, GUID, attributes, newest data and auth details.
bool ReadVariable(NvarRecord* first, const NvarStore& wide, VariableEntry* out, std::string* why) {
  UINTN characters = 0, nameSize = 0;
  if (!NvarMeasureName(first, &characters, &nameSize)) {
    *why = "its name does not end inside the record";
    return false;
  }
  const UINT8* guid = NvarRecordGuid(first, &wide);
  uint8_t erased[kGuidSize];
  std::memset(erased, 0xFF, sizeof erased);
  if (guid == nullptr || std::memcmp(guid, erased, kGuidSize) == 0) {
    *why = "its vendor GUID entry is erased or outside the area";
    return false;
  }
  std::vector<CHAR16> name(characters + 1);
  NvarCopyName(first, characters, name.data());
  out->Name.assign(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(characters));
  std::memcpy(&out->Guid, guid, kGuidSize);
  if (EFI_ERROR(NvarAttributes(first, &wide, &out->Attributes))) {
    *why = "its attributes cannot be read";
    return false;
  }
  UINTN size = 0;
  const UINT8* data = NvarDataOf(first, nameSize, &wide, &size);
  if (data == nullptr) {
    *why = "its data cannot be located";
    return false;
  }
  out->Data.assign(data, data + size);
  if (out->Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) {
    AuthInfo auth{};
    NvarReadAuthInfo(first, &wide, &auth);
    out->TimeValue = LoadLe64(auth.TimeValue);
    std::array<uint8_t, 32> digest{};
    std::memcpy(digest.data(), auth.KeyDigest, digest.size());
    out->Digest = digest;
  }
  return true;
}

// Where the damage lies that hides the record at Unreached: the walked
// record whose size covers it, else the record behind the last walked one.
size_t BreakBefore(size_t unreached, const std::vector<size_t>& walked, const NvarStore& nv) {
  auto it = std::lower_bound(walked.begin(), walked.end(), unreached);
  if (it == walked.begin()) return nv.RecordsOffset;
  const size_t before = *--it;
  const size_t end = before + NvarSize(reinterpret_cast<const NvarRecord*>(nv.Begin + before));
  return end > unreached ? before : end;
}

bool IsDefaultsRecord(NvarRecord* r, const NvarStore& wide) {
  if (NvarFlags(r) & NVAR_DATA_ONLY) return false;
  UINTN nameSize = 0;
  for (const CHAR16* name : {u"StdDefaults", u"MfgDefaults"}) {
    if (NvarMatchName(r, name, &DefaultsVendorGuid, &wide, &nameSize)) return true;
  }
  return false;
}

// Offsets of the records of First's chain, First included.
std::vector<size_t> ChainOf(NvarRecord* first, const NvarStore& wide) {
  std::vector<size_t> out;
  NvarRecord* newest = NvarNewest(first, &wide);
  for (NvarRecord* c = first; c != nullptr && NvarIsValid(c, &wide);) {
    out.push_back(static_cast<size_t>(NvarBytes(c) - wide.Begin));
    if (c == newest || NvarNext(c) == NVAR_NEXT_NONE || out.size() > wide.Size) break;
    c = reinterpret_cast<NvarRecord*>(NvarBytes(c) + NvarNext(c));
  }
  return out;
}

}  // namespace

std::vector<const FoundVariable*> RecordsBySignature::LostByReclaim() const {
  std::vector<const FoundVariable*> out;
  for (const FoundVariable& v : Variables) {
    if (!v.Reached || v.NewerBehind) out.push_back(&v);
  }
  return out;
}

RecordsBySignature FindRecordsBySignature(const StoreView& View) {
  RecordsBySignature out;
  const NvarStore& nv = View.Nv();
  const std::vector<size_t> walked = WalkedRecords(nv);

  // The whole area is the bound: the store's Free ends where the walk ends.
  NvarStore wide = nv;
  wide.Free = nv.Begin + nv.Size;
  std::vector<Candidate> valid;
  const size_t end = nv.Size > kNvarHeaderSize ? nv.Size - kNvarHeaderSize : 0;
  for (size_t pos = nv.RecordsOffset; pos < end;) {
    NvarRecord* r = reinterpret_cast<NvarRecord*>(nv.Begin + pos);
    if (NvarSignature(r) != NVAR_SIGNATURE) {
      // A signature starts with its first byte: the next one ahead is the
      // next place one can start (erased flash is passed at memchr's speed).
      const void* next = std::memchr(nv.Begin + pos + 1, static_cast<uint8_t>(NVAR_SIGNATURE & 0xFF), end - pos - 1);
      pos = next != nullptr ? static_cast<size_t>(static_cast<const UINT8*>(next) - nv.Begin) : end;
      continue;
    }
    if (!NvarIsValid(r, &wide)) {
      out.Unrecovered.push_back({pos, "a damaged record (size field " + std::to_string(NvarSize(r)) + ")"});
      ++pos;
      continue;
    }
    valid.push_back({pos, r});
    // The records of a defaults store held in "StdDefaults" or "MfgDefaults"
    // are not records of this store. Inside any other record a record is a
    // sign that this one's size field is wrong: the scan looks there too.
    pos += IsDefaultsRecord(r, wide) ? NvarSize(r) : kNvarHeaderSize;
  }
  // A record that holds other valid records swallowed them with a damaged
  // size field: its own value is not to be trusted.
  std::set<size_t> swallowing;
  for (size_t i = 0; i + 1 < valid.size(); ++i) {
    const size_t inside = valid[i].Offset + NvarSize(valid[i].Record);
    if (valid[i + 1].Offset < inside) swallowing.insert(valid[i].Offset);
  }
  for (const Candidate& c : valid) {
    if (Walked(walked, c.Offset)) continue;
    if (out.Unreached++ == 0) out.BreakOffset = BreakBefore(c.Offset, walked, nv);
  }

  // The newest live copy of each name and GUID: the last live full record
  // in address order, with the newest valid record of its chain.
  std::unordered_map<std::u16string, size_t> byKey;
  std::set<size_t> chained;
  for (const Candidate& c : valid) {
    const uint8_t flags = NvarFlags(c.Record);
    if (flags & NVAR_DATA_ONLY) continue;
    const std::vector<size_t> chain = ChainOf(c.Record, wide);
    chained.insert(chain.begin(), chain.end());
    if (!(flags & NVAR_LIVE)) continue;
    FoundVariable found;
    std::string why;
    const bool readable = ReadVariable(c.Record, wide, &found.Variable, &why);
    if (swallowing.count(c.Offset)) {
      const std::string name = readable ? "\"" + Ucs2ToUtf8(found.Variable.Name) + "\": " : "";
      out.Unrecovered.push_back({c.Offset, name + "a record whose size field covers the records behind it"});
      continue;
    }
    if (!readable) {
      out.Unrecovered.push_back({c.Offset, "a record whose variable cannot be read: " + why});
      continue;
    }
    found.Offset = c.Offset;
    found.Reached = Walked(walked, c.Offset);
    for (size_t at : chain) {
      if (found.Reached && !Walked(walked, at)) found.NewerBehind = true;
    }
    const std::u16string key = VariableKey(found.Variable);
    const auto known = byKey.find(key);
    if (known == byKey.end()) {
      byKey.emplace(key, out.Variables.size());
      out.Variables.push_back(std::move(found));
    } else {
      out.Variables[known->second] = std::move(found);
    }
  }
  for (const Candidate& c : valid) {
    if ((NvarFlags(c.Record) & NVAR_DATA_ONLY) && !chained.count(c.Offset)) {
      out.Unrecovered.push_back({c.Offset, "an update record that no variable's chain reaches"});
    }
  }
  return out;
}

std::string NameList(const std::vector<const FoundVariable*>& Variables, size_t Shown) {
  std::string out;
  for (size_t i = 0; i < Variables.size() && i < Shown; ++i) {
    if (i > 0) out += ", ";
    out += "\"" + Ucs2ToUtf8(Variables[i]->Variable.Name) + "\"";
  }
  if (Variables.size() > Shown) out += " and " + std::to_string(Variables.size() - Shown) + " more";
  return out;
}

}  // namespace nvar::tool
