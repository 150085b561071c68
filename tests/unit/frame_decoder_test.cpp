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

// What a frame tells about the subscription: the acknowledgement, or a refusal with the
// service's message (payload.message, or the first of a list of errors), bounded.
struct SignalCase {
  const char* name;
  std::string frame;
  FeedSignal signal;
  std::string refusal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeFeedSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(DecodeFeedSignal, TellsTheAcknowledgementAndTheRefusal) {
  const SignalCase& c = GetParam();
  const ChatEvent event = decodeFrame(c.frame);
  EXPECT_EQ(event.signal, c.signal);
  EXPECT_EQ(event.refusal, c.refusal);
}

std::string errorFrame(const std::string& message) {
  return R"({"id":"1","type":"error","payload":{"message":")" + message + R"("}})";
}

const std::string kE = "\xC3\xA9";  // é, two bytes

std::string times(int n, const std::string& piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeFeedSignal,
    testing::Values(
        SignalCase{"ack", R"({"type":"connection_ack"})", FeedSignal::acknowledged, ""},
        SignalCase{"ackWithPayload", R"({"payload":{},"type":"connection_ack"})",
                   FeedSignal::acknowledged, ""},
        SignalCase{"keepAlive", R"({"type":"ka"})", FeedSignal::none, ""},
        SignalCase{"chatLine", dataFrame(textLine("Alice", "hi")), FeedSignal::none, ""},
        SignalCase{"error", errorFrame("Streamer streamr not found"), FeedSignal::refused,
                   "Streamer streamr not found"},
        SignalCase{"errorList",
                   R"({"id":"1","type":"error","payload":[{"message":"first"},)"
                   R"({"message":"second"}]})",
                   FeedSignal::refused, "first"},
        SignalCase{"errorListFirstWithoutMessage",
                   R"({"type":"error","payload":[{"code":1},{"message":"second"}]})",
                   FeedSignal::refused, ""},
        SignalCase{"errorWithoutPayload", R"({"id":"1","type":"error"})", FeedSignal::refused, ""},
        SignalCase{"errorMessageNotText", R"({"type":"error","payload":{"message":42}})",
                   FeedSignal::refused, ""},
        SignalCase{"errorMessageUnescaped", errorFrame(R"(bad\u001b[2J\r\n\"x\")"),
                   FeedSignal::refused, "bad\x1b[2J\r\n\"x\""},
        SignalCase{"errorMessageAtTheLimitKept", errorFrame(std::string(300, 'm')),
                   FeedSignal::refused, std::string(300, 'm')},
        SignalCase{"errorMessageCut", errorFrame(std::string(5000, 'm')), FeedSignal::refused,
                   std::string(300, 'm') + "..."},
        SignalCase{"errorMessageCutBetweenCharacters", errorFrame("m" + times(400, kE)),
                   FeedSignal::refused, "m" + times(149, kE) + "..."},
        SignalCase{"errorTypeOnlyAtTheTop",
                   dataFrame(R"({"type":"error","message":"x","sender":{"displayname":"A"}})"),
                   FeedSignal::none, ""},
        SignalCase{"messageOnlyInAnError", R"({"type":"data","payload":{"message":"x"}})",
                   FeedSignal::none, ""},
        SignalCase{"typeNotText", R"({"type":["error"],"payload":{"message":"x"}})",
                   FeedSignal::none, ""},
        SignalCase{"firstTypeCounts", R"({"type":"ka","type":"error"})", FeedSignal::none, ""},
        SignalCase{"connectionErrorIsNotARefusedSubscription",
                   R"({"type":"connection_error","payload":{"message":"x"}})", FeedSignal::none,
                   ""}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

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
