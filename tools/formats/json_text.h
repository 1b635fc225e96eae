// JsonText: JSON written straight into one string, laid out byte for byte
// as nlohmann::json's dump(2) lays out a document (two-space indent,
// "key": value, [] and {} when empty, UTF-8 left as it is and invalid
// UTF-8 replaced). A listing of tens of thousands of variables is then
// written without building a document of them first: the tool's memory
// stays near the size of the text. Keys are written in the order given:
// callers that must match a dump give them in its (sorted) order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nvar::tool {

class JsonText {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next member of the open object.
  void Key(std::string_view Name);
  void String(std::string_view Value);
  void Number(uint64_t Value);
  void Number(int64_t Value);

  std::string& Text() { return text_; }

 private:
  void BeforeValue();
  void Quoted(std::string_view Value);
  void Open(char Bracket);
  void Close(char Bracket);
  void Indent();

  std::string text_;
  std::vector<size_t> counts_;  // items written in each open container
  bool afterKey_ = false;
};

}  // namespace nvar::tool
