#include "tools/formats/json_text.h"

#include <nlohmann/json.hpp>

namespace nvar::tool {

void JsonText::Indent() {
  text_.push_back('\n');
  text_.append(2 * counts_.size(), ' ');
}

void JsonText::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ != 0) text_.push_back(',');
  Indent();
}

void JsonText::Key(std::string_view Name) {
  BeforeValue();
  Quoted(Name);
  text_.append(": ");
  afterKey_ = true;
}

void JsonText::Open(char Bracket) {
  BeforeValue();
  text_.push_back(Bracket);
  counts_.push_back(0);
}

void JsonText::Close(char Bracket) {
  const size_t items = counts_.back();
  counts_.pop_back();
  if (items != 0) Indent();
  text_.push_back(Bracket);
}

void JsonText::String(std::string_view Value) {
  BeforeValue();
  Quoted(Value);
}

namespace {

// Bytes a dump writes as they are, whatever surrounds them: printable
// ASCII but the quote and the backslash (without ensure_ascii, DEL too).
bool WrittenAsIs(std::string_view Value) {
  for (const char c : Value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7F || b == '"' || b == '\\') return false;
  }
  return true;
}

}  // namespace

void JsonText::Quoted(std::string_view Value) {
  // A string of bytes a dump writes as they are is its bytes in quotes (the
  // names and GUIDs of nearly every listing); any other goes through the
  // library's own serializer, so that escapes and the replacement of
  // invalid UTF-8 are exactly what a dump writes.
  if (WrittenAsIs(Value)) {
    text_.push_back('"');
    text_.append(Value);
    text_.push_back('"');
    return;
  }
  text_.append(nlohmann::json(std::string(Value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void JsonText::Number(uint64_t Value) {
  BeforeValue();
  text_.append(std::to_string(Value));
}

void JsonText::Number(int64_t Value) {
  BeforeValue();
  text_.append(std::to_string(Value));
}

}  // namespace nvar::tool
