#include "providers/dlive/frame_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/errors.h"

namespace sk {
namespace {

// A data frame as the service sends it, around one element of streamMessageReceived.
std::string dataFrame(const std::string& elements) {
  return R"({"type":"data","id":"1","payload":{"data":{"streamMessageReceived":[)" + elements +
         "]}}}";
}

std::string textLine(const std::string& sender, const std::string& content) {
  return R"({"type":"Message","id":"a1","content":")" + content +
         R"(","subscribing":false,"role":"None","roomRole":"Member","sender":{"id":"u1","username":"x","displayname":")" +
         sender + R"(","avatar":"https://i/a.png","partnerStatus":"NONE"}})";
}

struct DecodeCase {
  const char* name;
  std::string frame;
  std::optional<std::string> gift;
  std::optional<std::string> text;
  std::string sender;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeFrame : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFrame, YieldsTheEventOfTheFirstLine) {
  const DecodeCase& c = GetParam();
  const ChatEvent event = decodeFrame(c.frame);
  EXPECT_EQ(event.gift, c.gift);
  EXPECT_EQ(event.text, c.text);
  EXPECT_EQ(event.sender, c.sender);
}

const std::string kNoSenderName = R"({"content":"hi","sender":{"id":"u1","username":"bob"}})";

INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeFrame,
    testing::Values(
        DecodeCase{"ack", R"({"type":"connection_ack"})", {}, {}, ""},
        DecodeCase{"keepAlive", R"({"type":"ka"})", {}, {}, ""},
        DecodeCase{"text", dataFrame(textLine("Alice", "!gamble 50")), {}, "!gamble 50", "Alice"},
        DecodeCase{"gift",
                   dataFrame(R"({"type":"Gift","gift":"LEMON","amount":"1","recentCount":1,)"
                             R"("expireDuration":0,"sender":{"displayname":"Bob"}})"),
                   "LEMON",
                   {},
                   "Bob"},
        DecodeCase{"firstOfTwoLines",
                   dataFrame(textLine("Alice", "first") + "," + textLine("Carol", "second")),
                   {},
                   "first",
                   "Alice"},
        DecodeCase{"emptyText", dataFrame(textLine("Alice", "")), {}, "", "Alice"},
        DecodeCase{"contentNotString",
                   dataFrame(R"({"content":42,"sender":{"displayname":"Alice"}})"),
                   {},
                   {},
                   ""},
        DecodeCase{"giftNullTextKept",
                   dataFrame(R"({"gift":null,"content":"x","sender":{"displayname":"A"}})"),
                   {},
                   "x",
                   "A"},
        DecodeCase{"giftAndContentBoth",
                   dataFrame(R"({"sender":{"displayname":"A"},"content":"c","gift":"ICE_CREAM"})"),
                   "ICE_CREAM", "c", "A"},
        DecodeCase{"missingSender", dataFrame(R"({"content":"hi"})"), {}, {}, ""},
        DecodeCase{"missingDisplayname", dataFrame(kNoSenderName), {}, {}, ""},
        DecodeCase{
            "senderNotObject", dataFrame(R"({"content":"hi","sender":"Alice"})"), {}, {}, ""},
        DecodeCase{"displaynameNotString",
                   dataFrame(R"({"content":"hi","sender":{"displayname":["A"]}})"),
                   {},
                   {},
                   ""},
        DecodeCase{"emptyArray", dataFrame(""), {}, {}, ""},
        DecodeCase{"firstElementNotObject", dataFrame(R"("x",)" + textLine("A", "hi")), {}, {}, ""},
        DecodeCase{"streamMessageNotArray",
                   R"({"payload":{"data":{"streamMessageReceived":{"content":"hi"}}}})",
                   {},
                   {},
                   ""},
        DecodeCase{"dataNull", R"({"type":"data","payload":{"data":null}})", {}, {}, ""},
        DecodeCase{"errorFrame", R"({"type":"error","payload":{"message":"bad"}})", {}, {}, ""},
        DecodeCase{"followKind",
                   dataFrame(R"({"type":"Follow","id":"9","sender":{"displayname":"A"}})"),
                   {},
                   {},
                   ""},
        DecodeCase{"rootArray", R"([1,2,{"a":true}])", {}, {}, ""},
        DecodeCase{"rootScalar", R"("just text")", {}, {}, ""},
        DecodeCase{"escapesUnescaped",
                   dataFrame(R"({"content":"say \"hi\"\\\n\u00e9\ud83d\ude00 \/","sender":)"
                             R"({"displayname":"\u00c9mile"}})"),
                   {},
                   "say \"hi\"\\\n\xC3\xA9\xF0\x9F\x98\x80 /",
                   "\xC3\x89mile"},
        DecodeCase{"rawUtf8Kept", dataFrame(textLine("Zoë", "héllo 😀")), {}, "héllo 😀", "Zoë"},
        DecodeCase{"escapedKeysMatch",
                   dataFrame(R"({"cont\u0065nt":"hi","sender":{"displayname":"A"}})"),
                   {},
                   "hi",
                   "A"},
        DecodeCase{"bigNumbersAreStillJson",
                   dataFrame(R"({"amount":123456789012345678901234567890,"x":1e400,)"
                             R"("content":"hi","sender":{"displayname":"A"}})"),
                   {},
                   "hi",
                   "A"},
        DecodeCase{"surroundingWhiteSpace",
                   " \n\t" + dataFrame(textLine("A", "hi")) + "\r\n ",
                   {},
                   "hi",
                   "A"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

struct BadFrame {
  const char* name;
  std::string frame;
};

void PrintTo(const BadFrame& c, std::ostream* os) {
  *os << c.name;
}

class RejectFrame : public testing::TestWithParam<BadFrame> {};

TEST_P(RejectFrame, ThrowsFeedFailure) {
  EXPECT_THROW(decodeFrame(GetParam().frame), FeedFailure);
}

const std::string kGood = dataFrame(textLine("Alice", "hi"));

INSTANTIATE_TEST_SUITE_P(
    Frames, RejectFrame,
    testing::Values(
        BadFrame{"empty", ""}, BadFrame{"onlySpace", "  \n"}, BadFrame{"plainText", "hello"},
        BadFrame{"truncated", kGood.substr(0, kGood.size() - 3)},
        BadFrame{"truncatedInString", kGood.substr(0, 60)},
        BadFrame{"invalidUtf8InUsedField", dataFrame(textLine("A", "h\xC3\x28i"))},
        BadFrame{
            "invalidUtf8InUnusedField",
            dataFrame("{\"avatar\":\"\xFF\xFE\",\"content\":\"hi\",\"sender\":{\"displayname\":"
                      "\"A\"}}")},
        BadFrame{"invalidEscapeInUnusedField", R"({"type":"ka","x":"\xFF"})"},
        BadFrame{"invalidUtf8InKey", "{\"type\":\"ka\",\"\xE2\x82\":1}"},
        BadFrame{"overlongUtf8", R"({"type":"ka","x":")"
                                 "\xC0\xAF"
                                 R"("})"},
        BadFrame{"trailingGarbage", kGood + "x"}, BadFrame{"twoDocuments", kGood + kGood},
        BadFrame{"trailingComma", R"({"type":"ka",})"},
        BadFrame{"missingColon", R"({"type" "ka"})"},
        BadFrame{"missingComma", R"({"a":[1 2],"type":"ka"})"},
        BadFrame{"badLiteralInUnusedField", R"({"type":"ka","x":tru})"},
        BadFrame{"badNumberInUnusedField", R"({"type":"ka","x":01})"},
        BadFrame{"badEscapeInUnusedField", R"({"type":"ka","x":"\q"})"},
        BadFrame{"loneSurrogate", R"({"type":"ka","x":"\ud800"})"},
        BadFrame{"rawControlInString", "{\"type\":\"ka\",\"x\":\"a\x01\"}"},
        BadFrame{"unclosedNested", R"({"type":"ka","x":{"y":[1,2})"},
        BadFrame{"singleQuotes", R"({'type':'ka'})"},
        BadFrame{"tooDeep", std::string(5000, '[') + std::string(5000, ']')}),
    [](const testing::TestParamInfo<BadFrame>& info) { return info.param.name; });

TEST(DecodeFrame, LargeChatLineIsDecodedWhole) {
  const std::string big(1 << 20, 'a');
  const ChatEvent event = decodeFrame(dataFrame(textLine("A", big)));
  ASSERT_TRUE(event.text);
  EXPECT_EQ(*event.text, big);
}

TEST(DecodeFrame, ParserIsReusableAfterAFailure) {
  EXPECT_THROW(decodeFrame("{\"a\":"), FeedFailure);
  EXPECT_EQ(decodeFrame(kGood).text, "hi");
}

}  // namespace
}  // namespace sk
