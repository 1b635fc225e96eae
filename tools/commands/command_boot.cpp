#include "tools/commands/command_boot.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "nvar/efi_guid.h"
#include "nvar/variable_attributes.h"
#include "tools/cli/value_arguments.h"
#include "tools/formats/gpt_partition.h"
#include "tools/formats/load_option.h"
#include "tools/image/dropped_variables.h"
#include "tools/image/image_session.h"
#include "tools/image/variable_names.h"
#include "tools/text/guid_alias.h"
#include "tools/text/refusal_text.h"
#include "tools/text/status_names.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

constexpr uint32_t kBootAttributes = kAttributesNvBsRt;  // as efibootmgr writes them

const EFI_GUID& Global() {
  static const EFI_GUID g = *ParseGuidArgument("global");
  return g;
}

std::u16string BootName(uint16_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "Boot%04X", n);
  return std::u16string(text, text + 8);
}

std::string NumberText(uint16_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", n);
  return text;
}

uint16_t ParseBootNumber(const std::string& Text, const char* What) {
  if (Text.empty() || Text.size() > 4) throw UsageError(std::string(What) + ": a boot number is 1 to 4 hex digits");
  unsigned v = 0;
  for (char c : Text) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : std::isxdigit(static_cast<unsigned char>(c)) ? (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                                                                 : -1;
    if (d < 0) throw UsageError(std::string(What) + ": \"" + Text + "\" is not a hex boot number");
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<uint16_t>(v);
}

std::vector<uint16_t> Words(const std::vector<uint8_t>& Data) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i + 1 < Data.size(); i += 2) out.push_back(static_cast<uint16_t>(Data[i] | Data[i + 1] << 8));
  return out;
}

std::vector<uint8_t> WordBytes(const std::vector<uint16_t>& Words) {
  std::vector<uint8_t> out;
  for (uint16_t w : Words) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  return out;
}

// The boot variables of one driver session, changed through SetVariable.
class BootEditor {
 public:
  BootEditor(DriverSession& Session) : session_(Session), writer_(Session, std::cerr) {}

  std::optional<std::vector<uint8_t>> Get(const std::u16string& Name, uint32_t* Attributes = nullptr) {
    uint32_t a = 0;
    std::vector<uint8_t> data;
    if (EFI_ERROR(session_.GetVariable(Name, Global(), &a, &data))) return std::nullopt;
    if (Attributes) *Attributes = a;
    return data;
  }

  void Set(const std::u16string& Name, uint32_t Attributes, const std::vector<uint8_t>& Data) {
    std::optional<uint32_t> existing;
    uint32_t a = 0;
    if (Get(Name, &a)) existing = a;
    const EFI_STATUS s = writer_.Set(Name, Global(), Attributes, Data);
    if (EFI_ERROR(s)) {
      const std::string why = WhySetRefused(s, existing, Attributes);
      throw ToolError(kExitDriverError, "boot: set \"" + Ucs2ToUtf8(Name) + "\": " + EfiStatusName(s) +
                                            (why.empty() ? "" : ": " + why));
    }
    changed_ = true;
  }

  void Delete(const std::u16string& Name) {
    const EFI_STATUS s = writer_.Set(Name, Global(), 0, {});
    if (EFI_ERROR(s)) throw ToolError(kExitDriverError, "boot: delete \"" + Ucs2ToUtf8(Name) + "\": " + EfiStatusName(s));
    changed_ = true;
  }

  std::vector<uint16_t> Order() {
    const auto d = Get(u"BootOrder");
    return d ? Words(*d) : std::vector<uint16_t>{};
  }

  LoadOptionView Entry(uint16_t n) {
    const auto d = Get(BootName(n));
    if (!d) throw UsageError("boot: Boot" + NumberText(n) + " does not exist");
    const auto v = ParseLoadOption(*d);
    if (!v) throw UsageError("boot: Boot" + NumberText(n) + " does not hold a well-formed load option; left as it is");
    return *v;
  }

  bool Changed() const { return changed_; }

 private:
  DriverSession& session_;
  WatchedWriter writer_;
  bool changed_ = false;
};

// Boot numbers of every "Boot####" variable (four upper-case hex digits),
// from the driver's enumeration.
std::vector<uint16_t> EntryNumbers(DriverSession& Session) {
  std::vector<uint16_t> out;
  for (const VariableKey& k : EnumerateVariableNames(Session)) {
    const std::u16string& name = k.Name;
    if (std::memcmp(&k.Guid, &Global(), sizeof k.Guid) != 0 || name.size() != 8 || name.compare(0, 4, u"Boot") != 0) {
      continue;
    }
    unsigned v = 0;
    bool hex = true;
    for (size_t i = 4; i < 8; ++i) {
      const char16_t c = name[i];
      if (c >= u'0' && c <= u'9') v = v * 16 + (c - u'0');
      else if (c >= u'A' && c <= u'F') v = v * 16 + (c - u'A' + 10);
      else hex = false;
    }
    if (hex) out.push_back(static_cast<uint16_t>(v));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string JoinNumbers(const std::vector<uint16_t>& Numbers) {
  std::string s;
  for (size_t i = 0; i < Numbers.size(); ++i) s += (i ? "," : "") + NumberText(Numbers[i]);
  return s;
}

std::optional<uint16_t> Word(const std::optional<std::vector<uint8_t>>& Data) {
  if (!Data || Data->size() != 2) return std::nullopt;
  return Words(*Data)[0];
}

// Every boot variable decoded: numbers as the hex text efibootmgr shows,
// absent variables as null, each entry with its flag, label, device path
// and arguments (text, or hex when they are not UCS-2 text).
int ListJson(DriverSession& Session) {
  BootEditor boot(Session);
  nlohmann::ordered_json out;
  const auto number = [](std::optional<uint16_t> n) { return n ? nlohmann::json(NumberText(*n)) : nlohmann::json(); };
  out["BootNext"] = number(Word(boot.Get(u"BootNext")));
  out["BootCurrent"] = number(Word(boot.Get(u"BootCurrent")));
  const auto timeout = Word(boot.Get(u"Timeout"));
  out["Timeout"] = timeout ? nlohmann::json(*timeout) : nlohmann::json();
  nlohmann::json order = nlohmann::json::array();
  for (uint16_t n : boot.Order()) order.push_back(NumberText(n));
  out["BootOrder"] = boot.Get(u"BootOrder") ? order : nlohmann::json();
  out["entries"] = nlohmann::json::array();
  for (uint16_t n : EntryNumbers(Session)) {
    const auto data = boot.Get(BootName(n));
    if (!data) continue;
    nlohmann::ordered_json e;
    e["number"] = NumberText(n);
    const auto v = ParseLoadOption(*data);
    e["well_formed"] = v.has_value();
    if (!v) {
      e["size"] = data->size();
    } else {
      e["active"] = (v->Attributes & LOAD_OPTION_ACTIVE) != 0;
      e["attributes"] = v->Attributes;
      e["label"] = v->Description;
      e["device_path"] = v->DevicePathText;
      e["arguments"] = v->OptionalData.empty() ? nlohmann::json() : nlohmann::json(OptionalDataText(v->OptionalData));
      e["optional_data"] = ToHex(v->OptionalData);
    }
    out["entries"].push_back(e);
  }
  std::cout << out.dump(2) << "\n";
  return kExitOk;
}

int List(DriverSession& Session) {
  BootEditor boot(Session);
  if (const auto next = boot.Get(u"BootNext"); next && next->size() == 2) {
    std::cout << "BootNext: " << NumberText(Words(*next)[0]) << "\n";
  }
  if (const auto current = boot.Get(u"BootCurrent"); current && current->size() == 2) {
    std::cout << "BootCurrent: " << NumberText(Words(*current)[0]) << "\n";
  }
  if (const auto timeout = boot.Get(u"Timeout"); timeout && timeout->size() == 2) {
    std::cout << "Timeout: " << Words(*timeout)[0] << " seconds\n";
  }
  if (boot.Get(u"BootOrder")) std::cout << "BootOrder: " << JoinNumbers(boot.Order()) << "\n";
  for (uint16_t n : EntryNumbers(Session)) {
    const auto data = boot.Get(BootName(n));
    if (!data) continue;
    const auto v = ParseLoadOption(*data);
    if (!v) {
      std::cout << "Boot" << NumberText(n) << "  (not a well-formed load option, " << data->size() << " bytes)\n";
      continue;
    }
    std::cout << "Boot" << NumberText(n) << ((v->Attributes & LOAD_OPTION_ACTIVE) ? "* " : "  ") << v->Description
              << "\t" << v->DevicePathText;
    if (!v->OptionalData.empty()) std::cout << " " << OptionalDataText(v->OptionalData);
    std::cout << "\n";
  }
  return kExitOk;
}

std::optional<PartitionSpec> PartitionOf(const BootOptions& O) {
  if (!O.Disk.empty()) {
    const auto n = LittleEndianNumber(O.Partition, 4);
    uint32_t number = 0;
    for (size_t i = 0; n && i < n->size(); ++i) number |= uint32_t{(*n)[i]} << (8 * i);
    if (!n) throw UsageError("--partition: not a number");
    return ReadGptPartition(O.Disk, number);
  }
  if (O.DiskGuid.empty()) {
    if (!O.PartStart.empty() || !O.PartSize.empty()) {
      throw UsageError("--part-start and --part-size need --disk-guid (the partition's unique GUID)");
    }
    return std::nullopt;
  }
  PartitionSpec p;
  const auto guid = ParseGuidArgument(O.DiskGuid);
  if (!guid || GuidAliasOf(*guid) != "") throw UsageError("--disk-guid: a GUID in registry form");
  p.DiskGuid = *guid;
  auto number = [](const std::string& Text, size_t Width, const char* What) {
    const auto b = LittleEndianNumber(Text, Width);
    if (!b) throw UsageError(std::string(What) + ": not a number");
    uint64_t v = 0;
    for (size_t i = 0; i < b->size(); ++i) v |= uint64_t{(*b)[i]} << (8 * i);
    return v;
  };
  if (O.PartStart.empty() || O.PartSize.empty()) throw UsageError("--disk-guid needs --part-start and --part-size (LBAs)");
  p.Number = static_cast<uint32_t>(number(O.Partition, 4, "--partition"));
  p.StartLba = number(O.PartStart, 8, "--part-start");
  p.SizeLba = number(O.PartSize, 8, "--part-size");
  return p;
}

void Add(DriverSession& Session, BootEditor& Boot, const BootOptions& O) {
  const uint32_t attributes = O.Inactive ? 0 : LOAD_OPTION_ACTIVE;
  if (O.Uri.empty() && O.Loader.empty()) throw UsageError("boot add needs --loader PATH or --uri URI");
  const std::vector<uint8_t> option = O.Uri.empty()
                                          ? BuildLoadOption(attributes, O.Label, O.Loader, PartitionOf(O), O.Args)
                                          : BuildUriLoadOption(attributes, O.Label, O.Uri, O.Args);
  const std::vector<uint16_t> taken = EntryNumbers(Session);
  uint16_t n = 0;
  while (std::find(taken.begin(), taken.end(), n) != taken.end()) {
    if (n == 0xFFFF) throw UsageError("boot add: every boot number is taken");
    ++n;
  }
  Boot.Set(BootName(n), kBootAttributes, option);
  // As efibootmgr -c: the new entry goes first.
  std::vector<uint16_t> order = Boot.Order();
  order.insert(order.begin(), n);
  Boot.Set(u"BootOrder", kBootAttributes, WordBytes(order));
  const auto shown = ParseLoadOption(option);
  std::cout << "Boot" << NumberText(n) << " added: " << O.Label << "\t" << (shown ? shown->DevicePathText : "") << "\n"
            << "BootOrder: " << JoinNumbers(order) << "\n";
}

std::string Quoted(const std::string& Text) { return "\"" + Text + "\""; }

// Changes what the options give of entry N and says what changed.
void Edit(BootEditor& Boot, const BootOptions& O) {
  const uint16_t n = ParseBootNumber(O.Entry, "edit");
  const LoadOptionView before = Boot.Entry(n);  // refuses a missing or malformed entry
  uint32_t attributes = 0;
  LoadOptionParts parts = *SplitLoadOption(*Boot.Get(BootName(n), &attributes));
  if (O.NewLabel) SetLabel(parts, *O.NewLabel);
  if (O.NewLoader) SetLoader(parts, *O.NewLoader);
  if (O.NewArgs) SetArguments(parts, *O.NewArgs);
  if (O.Active) parts.Attributes |= LOAD_OPTION_ACTIVE;
  if (O.Inactive) parts.Attributes &= ~LOAD_OPTION_ACTIVE;
  const std::vector<uint8_t> option = JoinLoadOption(parts);
  const LoadOptionView after = *ParseLoadOption(option);
  const std::string entry = "Boot" + NumberText(n);
  std::vector<std::string> changes;
  if (after.Description != before.Description) {
    changes.push_back("label " + Quoted(after.Description) + " (was " + Quoted(before.Description) + ")");
  }
  if (after.DevicePathText != before.DevicePathText) {
    changes.push_back("device path " + after.DevicePathText + " (was " + before.DevicePathText + ")");
  }
  if (after.OptionalData != before.OptionalData) {
    const auto text = [](const std::vector<uint8_t>& d) { return d.empty() ? std::string("none") : Quoted(OptionalDataText(d)); };
    changes.push_back("arguments " + text(after.OptionalData) + " (was " + text(before.OptionalData) + ")");
  }
  const auto flag = [](uint32_t a) { return (a & LOAD_OPTION_ACTIVE) ? "active" : "inactive"; };
  if ((after.Attributes ^ before.Attributes) & LOAD_OPTION_ACTIVE) {
    changes.push_back(std::string(flag(after.Attributes)) + " (was " + flag(before.Attributes) + ")");
  }
  if (changes.empty()) {
    std::cout << entry << ": nothing to change\n";
    return;
  }
  Boot.Set(BootName(n), attributes, option);
  for (const std::string& c : changes) std::cout << entry << ": " << c << "\n";
}

std::string WasText(const std::optional<std::string>& Before) { return Before ? *Before : "not set"; }

}  // namespace

int RunBoot(const BootOptions& O) {
  const bool writes = O.Action != "list";
  const LoadedImage image =
      LoadImage(O.Session.Image, writes && O.Session.Format, writes ? LockMode::Exclusive : LockMode::Shared,
                O.Session.Force);
  auto session = BootDriver(image, O.Session.Lifecycle);
  if (!writes) return O.Json ? ListJson(*session) : List(*session);

  BootEditor boot(*session);
  const auto orderText = [&]() -> std::optional<std::string> {
    if (!boot.Get(u"BootOrder")) return std::nullopt;
    return JoinNumbers(boot.Order());
  };
  if (O.Action == "add") {
    Add(*session, boot, O);
  } else if (O.Action == "edit") {
    Edit(boot, O);
  } else if (O.Action == "delete") {
    const uint16_t n = ParseBootNumber(O.Entry, "delete");
    if (!boot.Get(BootName(n))) throw UsageError("boot delete: Boot" + NumberText(n) + " does not exist");
    boot.Delete(BootName(n));
    std::vector<uint16_t> order = boot.Order();
    const size_t before = order.size();
    order.erase(std::remove(order.begin(), order.end(), n), order.end());
    if (order.size() != before) {
      if (order.empty()) boot.Delete(u"BootOrder");
      else boot.Set(u"BootOrder", kBootAttributes, WordBytes(order));
    }
    std::cout << "Boot" << NumberText(n) << " deleted\n";
    if (order.size() != before) std::cout << "BootOrder: " << (order.empty() ? "deleted" : JoinNumbers(order)) << "\n";
    if (const auto next = boot.Get(u"BootNext"); next && Words(*next) == std::vector<uint16_t>{n}) {
      boot.Delete(u"BootNext");
      std::cout << "BootNext: deleted\n";
    }
  } else if (O.Action == "order") {
    std::vector<uint16_t> order;
    std::stringstream in(O.Order);
    for (std::string item; std::getline(in, item, ',');) {
      const uint16_t n = ParseBootNumber(item, "order");
      if (!boot.Get(BootName(n))) throw UsageError("boot order: Boot" + NumberText(n) + " does not exist");
      if (std::find(order.begin(), order.end(), n) != order.end()) {
        throw UsageError("boot order: " + NumberText(n) + " is listed twice");
      }
      order.push_back(n);
    }
    if (order.empty()) throw UsageError("boot order: give the boot numbers joined by commas (0001,0000)");
    const auto was = orderText();
    boot.Set(u"BootOrder", kBootAttributes, WordBytes(order));
    std::cout << "BootOrder: " << JoinNumbers(order) << " (was " << WasText(was) << ")\n";
  } else if (O.Action == "next") {
    const auto current = Word(boot.Get(u"BootNext"));
    const std::optional<std::string> was = current ? std::optional<std::string>(NumberText(*current)) : std::nullopt;
    if (O.Value == "none") {
      if (boot.Get(u"BootNext")) boot.Delete(u"BootNext");
      std::cout << "BootNext: deleted (was " << WasText(was) << ")\n";
    } else {
      const uint16_t n = ParseBootNumber(O.Value, "next");
      if (!boot.Get(BootName(n))) throw UsageError("boot next: Boot" + NumberText(n) + " does not exist");
      boot.Set(u"BootNext", kBootAttributes, WordBytes({n}));
      std::cout << "BootNext: " << NumberText(n) << " (was " << WasText(was) << ")\n";
    }
  } else if (O.Action == "timeout") {
    const auto v = LittleEndianNumber(O.Value, 2);
    if (!v) throw UsageError("boot timeout: seconds from 0 to 65535");
    const auto current = Word(boot.Get(u"Timeout"));
    boot.Set(u"Timeout", kBootAttributes, *v);
    std::cout << "Timeout: " << Words(*v)[0] << " seconds (was "
              << (current ? std::to_string(*current) + " seconds" : std::string("not set")) << ")\n";
  } else if (O.Action == "active" || O.Action == "inactive") {
    const uint16_t n = ParseBootNumber(O.Entry, O.Action.c_str());
    uint32_t attributes = 0;
    boot.Entry(n);  // refuses a missing or malformed entry
    std::vector<uint8_t> data = *boot.Get(BootName(n), &attributes);
    const char* was = (data[0] & LOAD_OPTION_ACTIVE) ? "active" : "inactive";
    if (O.Action == "active") data[0] |= LOAD_OPTION_ACTIVE;
    else data[0] &= static_cast<uint8_t>(~LOAD_OPTION_ACTIVE);
    boot.Set(BootName(n), attributes, data);
    std::cout << "Boot" << NumberText(n) << ": " << O.Action << " (was " << was << ")\n";
  } else {
    throw UsageError("boot: unknown action " + O.Action);
  }
  if (boot.Changed()) SaveImage(image, *session);
  return kExitOk;
}

}  // namespace nvar::tool
