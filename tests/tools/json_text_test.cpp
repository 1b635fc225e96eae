// JsonText lays a document out byte for byte as nlohmann::json's dump(2)
// does: the tool's listings and exports written with it must not change.
#include <gtest/gtest.h>

#include <functional>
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

}  // namespace
}  // namespace nvar::tool
