/*
 * Pins the JSON text that jsonString and JsonWriter produce, by comparing it byte for byte with
 * expected text. The string tests go from fixed cases to one special sequence slid through a long
 * run of filler, then to a round trip through nlohmann::json, which would expose a mistake shared
 * by the encoder and the expected text. The writer tests chain calls in document order and compare
 * str() at the end, first in the spaced form and then in the compact one.
 */
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sk {
namespace {

TEST(JsonString, EscapesEverythingOutsidePrintableAscii) {
  // The inputs are std::string because the NUL case must carry its length of 4; a bare literal
  // would end at the first zero. Code points above U+FFFF become surrogate pairs: U+1F600 minus
  // 0x10000 is 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"a/b", R"("a/b")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"caf\xC3\xA9", R"("caf\u00e9")"},
      {"\xE2\x82\xAC", R"("\u20ac")"},
      {"\xEF\xBF\xBF", R"("\uffff")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},
      {"bad\xFF", R"("bad\ufffd")"},
      {"\xC3(", R"("\ufffd(")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not text
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.in;
}

TEST(JsonString, FindsSpecialBytesAtEveryPlaceInALongName) {
  struct Special {
    std::string raw, escaped;
  } specials[] = {{"\"", "\\\""},      {"\\", "\\\\"}, {"\x1f", "\\u001f"},     {" ", " "},
                  {"\x7f", "\\u007f"}, {"~", "~"},     {"\xC3\xA9", "\\u00e9"}, {"\n", "\\n"}};
  for (const auto& special : specials) {
    // The filler totals 20 bytes, so the special sequence lands at offsets 0 to 20, on both sides
    // of offsets 8 and 16, where a scan working in blocks would change over.
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string text = std::string(at, 'a') + special.raw + std::string(20 - at, 'b');
      std::string want =
          "\"" + std::string(at, 'a') + special.escaped + std::string(20 - at, 'b') + "\"";
      ASSERT_EQ(jsonString(text), want) << at;
    }
  }
}

TEST(JsonString, RoundTripsThroughAnIndependentParser) {
  std::string all;
  // Every byte value that stands alone, then a spread of longer code points.
  for (int b = 0; b < 0x80; ++b) all.push_back(static_cast<char>(b));
  // These are the edges of the UTF-8 lengths and of the surrogate gap: U+0080, U+07FF, U+0800,
  // U+D7FF, U+E000, U+10000 and U+10FFFF.
  all += "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  std::string encoded = jsonString(all);
  for (unsigned char c : encoded) ASSERT_TRUE(c >= 0x20 && c <= 0x7E);
  EXPECT_EQ(nlohmann::json::parse(encoded).get<std::string>(), all);
}

TEST(JsonWriter, SeparatorsAndNesting) {
  JsonWriter json;
  // INT64_MIN is included because its magnitude does not fit in int64_t, so a writer that negates
  // first would overflow. The raw value keeps its own blank after the colon.
  json.beginObject()
      .key("giveaway")
      .value(1)
      .key("name")
      .value("Zo\xC3\xAB")
      .key("on")
      .value(true)
      .key("big")
      .value(INT64_MIN)
      .key("list")
      .beginArray()
      .value("a")
      .value("b")
      .endArray()
      .key("empty")
      .beginObject()
      .endObject()
      .key("none")
      .beginArray()
      .endArray()
      .key("raw")
      .rawValue("{\"x\": null}")
      .endObject();
  EXPECT_EQ(json.str(),
            R"({"giveaway": 1, "name": "Zo\u00eb", "on": true, "big": -9223372036854775808, )"
            R"("list": ["a", "b"], "empty": {}, "none": [], "raw": {"x": null}})");
  EXPECT_TRUE(nlohmann::json::accept(json.str()));
}

TEST(JsonWriter, CompactHasNoBlanks) {
  JsonWriter json(true);
  // The blank inside "x y" must survive, since compact mode drops blanks between tokens and not
  // within strings.
  json.beginArray().beginObject().key("a").value(false).key("b").value("x y").endObject().value(2);
  json.endArray();
  EXPECT_EQ(json.str(), R"([{"a":false,"b":"x y"},2])");
}

}  // namespace
}  // namespace sk
