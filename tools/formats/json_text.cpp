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

void JsonText::Quoted(std::string_view Value) {
  // The library's own serializer, so that escapes and the replacement of
  // invalid UTF-8 are exactly what a dump writes.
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
