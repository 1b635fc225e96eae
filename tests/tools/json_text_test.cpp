// JsonText lays a document out byte for byte as nlohmann::json's dump(2)
// does: the tool's listings and exports written with it must not change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tools/formats/json_text.h"

namespace nvar::tool {
namespace {

using nlohmann::json;

TEST(JsonText, LaysOutDocumentsAsTheLibrarysDump) {
  struct Case {
    const char* What;
    json Document;  // keys of every object in sorted order, as a dump gives them
    std::function<void(JsonText&)> Write;
  };
  const std::string odd = std::string("tab\tquote\"back\\ctl\x01 \xC3\xA9 bad\xFF\xFE end");
  const Case cases[] = {
      {"empty containers",
       {{"a", json::array()}, {"b", json::object()}},
       [](JsonText& j) {
         j.BeginObject();
         j.Key("a");
         j.BeginArray();
         j.EndArray();
         j.Key("b");
         j.BeginObject();
         j.EndObject();
         j.EndObject();
       }},
      {"objects in an array, numbers, escapes and invalid UTF-8",
       {{"list", {{{"n", 7u}, {"s", odd}}, {{"n", 0u}, {"s", ""}}}}, {"version", 2}},
       [&odd](JsonText& j) {
         j.BeginObject();
         j.Key("list");
         j.BeginArray();
         for (uint64_t n : {7u, 0u}) {
           j.BeginObject();
           j.Key("n");
           j.Number(n);
           j.Key("s");
           j.String(n ? odd : "");
           j.EndObject();
         }
         j.EndArray();
         j.Key("version");
         j.Number(int64_t{2});
         j.EndObject();
       }},
      {"nested arrays", json::array({json::array({1u, 2u}), json::array()}),
       [](JsonText& j) {
         j.BeginArray();
         j.BeginArray();
         j.Number(uint64_t{1});
         j.Number(uint64_t{2});
         j.EndArray();
         j.BeginArray();
         j.EndArray();
         j.EndArray();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    JsonText j;
    c.Write(j);
    EXPECT_EQ(j.Text(), c.Document.dump(2, ' ', false, json::error_handler_t::replace));
  }
}

// Every byte value between plain characters (the strings JsonText writes
// without the library and those it hands to it), and runs of them.
TEST(JsonText, QuotesEveryByteAsTheLibrarysDump) {
  std::vector<std::string> strings = {"", "Boot0001", "8be4df61-93ca-11d2-aa0d-00e098032b8c", "\x7F\x80",
                                      "\xC3\xA9", "\xE2\x82", "a\"b\\c"};
  for (int b = 0; b < 256; ++b) strings.push_back(std::string("a") + static_cast<char>(b) + "z");
  for (const std::string& s : strings) {
    SCOPED_TRACE(json(s).dump(-1, ' ', true, json::error_handler_t::replace));
    JsonText j;
    j.String(s);
    EXPECT_EQ(j.Text(), json(s).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace nvar::tool
