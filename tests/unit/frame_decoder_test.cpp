/*
 * Checks how one text frame of the chat feed turns into a ChatEvent. Small builders paste JSON
 * together, tables pair each frame with the expected result, and parameterized tests run
 * decodeFrame over them in four groups: gifts and chat text, channel events, answers about the
 * subscription, and malformed input. Well-formed JSON that carries nothing usable gives an event
 * without gift, text, channel event or signal, while a frame that is not valid JSON throws
 * FeedFailure, even if the flaw sits in a field the decoder has no use for. The last tests cover a
 * very long line and decoding again after a failure.
 */
#include "providers/dlive/frame_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/errors.h"

namespace sk {
namespace {

// A data frame as the service sends it, around one element of streamMessageReceived.
std::string dataFrame(const std::string& elements) {
  // The elements go in unescaped and may be none, one or several, separated by commas; the tail
  // closes the array, then data, payload and the root object.
  return R"({"type":"data","id":"1","payload":{"data":{"streamMessageReceived":[)" + elements +
         "]}}}";
}

// Both arguments are pasted in as they are, so a quote or backslash in them has to be escaped for
// JSON by the caller. The username is a fixed x, so a decoder that took it for the display name
// would fail the sender check.
std::string textLine(const std::string& sender, const std::string& content) {
  return R"({"type":"Message","id":"a1","content":")" + content +
         R"(","subscribing":false,"role":"None","roomRole":"Member","sender":{"id":"u1","username":"x","displayname":")" +
         sender + R"(","avatar":"https://i/a.png","partnerStatus":"NONE"}})";
}

// An optional without a value means the member must be absent from the event, which differs from
// an empty string: the emptyText case expects text that is present and empty.
struct DecodeCase {
  const char* name;
  std::string frame;
  std::optional<std::string> gift;
  std::optional<std::string> text;
  // Empty whenever the frame gives neither gift nor text, even if it names a sender:
  // contentNotString carries Alice but expects nothing here.
  std::string sender;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on a
// failure; otherwise it would dump the raw bytes of the struct.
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

// Has a username but no displayname: the line must be dropped, since the one does not stand in for
// the other.
const std::string kNoSenderName = R"({"content":"hi","sender":{"id":"u1","username":"bob"}})";

// A line yields something only if its sender is an object with a displayname that is text;
// otherwise its content is dropped as well. Gift and content are read independently, so both can
// be set, and a null gift leaves the text alone. Only the first array element counts: if that is
// not an object, the valid line after it is not tried. The last argument builds the test names,
// which have to be unique and made of letters, digits and underscores.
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
        DecodeCase{
            "emoteKindIgnored",
            dataFrame(R"({"type":"Emote","id":"9","emote":"x","sender":{"displayname":"A"}})"),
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

// The sender members every line carries besides its display name.
std::string senderInfo(const std::string& display, const std::string& roomRole = "Member") {
  // The username is the display name plus _acct, so Alice becomes Alice_acct; the channel test
  // rebuilds it that way to check that the two are kept apart. The text starts inside an enclosing
  // object and closes only the sender's brace.
  return R"("subscribing":true,"role":"None","roomRole":")" + roomRole +
         R"(","sender":{"id":"u9","username":")" + display + R"(_acct","displayname":")" + display +
         R"(","avatar":"a","partnerStatus":"NONE"})";
}

// The members follow a comma, so there must be at least one and no trailing comma; an empty
// argument would make the JSON invalid and decodeFrame would throw.
std::string element(const std::string& type, const std::string& members) {
  return dataFrame(R"({"type":")" + type + R"(",)" + members + "}");
}

// The defaults are what the event must hold for kinds that don't use a field, so a follow also
// checks that months and viewers stay 0 and that no ids, flag or mode slip in.
struct ChannelCase {
  const char* name;
  std::string frame;
  std::optional<ChannelEventKind> kind;  // none: the frame is ignored
  std::string sender;
  std::int64_t months = 0;
  std::int64_t viewers = 0;
  std::vector<std::string> ids = {};
  bool added = false;
  std::string mode = "";
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeChannelEvent : public testing::TestWithParam<ChannelCase> {};

TEST_P(DecodeChannelEvent, YieldsTheKindWithItsFieldsOrNothing) {
  const ChannelCase& c = GetParam();
  const ChatEvent event = decodeFrame(c.frame);
  EXPECT_FALSE(event.gift);
  EXPECT_FALSE(event.text);
  // Stops the test on a mismatch, because the lines below dereference event.channel.
  ASSERT_EQ(event.channel.has_value(), c.kind.has_value());
  // Checked before the early return: an ignored frame must not leave a sender behind, even when it
  // names one.
  EXPECT_EQ(event.sender, c.sender);
  if (!c.kind) return;
  EXPECT_EQ(event.channel->kind, *c.kind);
  EXPECT_EQ(event.channel->months, c.months);
  EXPECT_EQ(event.channel->viewers, c.viewers);
  EXPECT_EQ(event.channel->deletedIds, c.ids);
  EXPECT_EQ(event.channel->added, c.added);
  EXPECT_EQ(event.channel->mode, c.mode);
  // Deletions and chat modes come without a sender. The other accepted cases use senderInfo with
  // its default role, hence the fixed Member and subscribing.
  if (!c.sender.empty()) {
    EXPECT_EQ(event.username, c.sender + "_acct");
    EXPECT_EQ(event.roomRole, "Member");
    EXPECT_TRUE(event.subscribing);
  }
}

using K = ChannelEventKind;
const std::string kAlice = senderInfo("Alice");

// A kind counts only with the members it needs in a usable form; otherwise the whole event is
// ignored, sender included. Months may come as text or as a number, so "3" gives 3 and 12 gives
// 12, but "3 months", -1, 2.5 and a number past the 64-bit range are refused. Zero viewers make a
// valid host event, null does not. One id that is not text rejects the whole deletion, as does an
// empty list. Mod and Moderator name the same kind. A mode of 120 characters is cut to 100 and
// gets three dots.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeChannelEvent,
    testing::Values(
        ChannelCase{"follow", element("Follow", R"("id":"f1",)" + kAlice), K::follow, "Alice"},
        ChannelCase{"followWithoutSender", element("Follow", R"("id":"f1")"), {}, ""},
        ChannelCase{"followSenderWithoutName",
                    element("Follow", R"("id":"f1","sender":{"username":"alice"})"),
                    {},
                    ""},
        ChannelCase{"subscriptionMonthAsText",
                    element("Subscription", R"("id":"s1","month":"3",)" + kAlice), K::subscription,
                    "Alice", 3},
        ChannelCase{"subscriptionMonthAsNumber",
                    element("Subscription", R"("id":"s1","month":12,)" + kAlice), K::subscription,
                    "Alice", 12},
        ChannelCase{
            "subscriptionWithoutMonth", element("Subscription", R"("id":"s1",)" + kAlice), {}, ""},
        ChannelCase{"subscriptionMonthNotAWholeNumber",
                    element("Subscription", R"("month":"3 months",)" + kAlice),
                    {},
                    ""},
        ChannelCase{"subscriptionMonthNegative",
                    element("Subscription", R"("month":-1,)" + kAlice),
                    {},
                    ""},
        ChannelCase{"subscriptionMonthFraction",
                    element("Subscription", R"("month":2.5,)" + kAlice),
                    {},
                    ""},
        ChannelCase{"subscriptionMonthBeyondAnyCount",
                    element("Subscription", R"("month":"99999999999999999999",)" + kAlice),
                    {},
                    ""},
        ChannelCase{"host", element("Host", R"("id":"h1","viewer":25,)" + kAlice), K::host, "Alice",
                    0, 25},
        ChannelCase{"hostOfNoViewers", element("Host", R"("viewer":0,)" + kAlice), K::host, "Alice",
                    0, 0},
        ChannelCase{"hostViewerNull", element("Host", R"("viewer":null,)" + kAlice), {}, ""},
        ChannelCase{"deletion",
                    element("Delete", R"("ids":["m1","m2"])"),
                    K::deletion,
                    "",
                    0,
                    0,
                    {"m1", "m2"}},
        ChannelCase{"deletionOfNothing", element("Delete", R"("ids":[])"), {}, ""},
        ChannelCase{"deletionIdsNotText", element("Delete", R"("ids":["m1",7])"), {}, ""},
        ChannelCase{"deletionIdsNotAList", element("Delete", R"("ids":"m1")"), {}, ""},
        ChannelCase{"deletionIdsAnObject", element("Delete", R"("ids":{"a":"m1"})"), {}, ""},
        ChannelCase{"ban", element("Ban", R"("id":"b1",)" + kAlice), K::ban, "Alice"},
        ChannelCase{"moderatorAdded",
                    element("Mod", R"("id":"o1","add":true,)" + kAlice),
                    K::moderator,
                    "Alice",
                    0,
                    0,
                    {},
                    true},
        ChannelCase{"moderatorRemovedLongName", element("Moderator", R"("add":false,)" + kAlice),
                    K::moderator, "Alice"},
        ChannelCase{"moderatorAddNotABool", element("Mod", R"("add":"true",)" + kAlice), {}, ""},
        ChannelCase{"chatMode",
                    element("ChatMode", R"("mode":"FollowOnly")"),
                    K::chatMode,
                    "",
                    0,
                    0,
                    {},
                    false,
                    "FollowOnly"},
        ChannelCase{"chatModeLongIsCut",
                    element("ChatMode", R"("mode":")" + std::string(120, 'x') + R"(")"),
                    K::chatMode,
                    "",
                    0,
                    0,
                    {},
                    false,
                    std::string(100, 'x') + "..."},
        ChannelCase{"chatModeNotText", element("ChatMode", R"("mode":1)"), {}, ""},
        ChannelCase{"unknownType", element("Clip", R"("id":"c1",)" + kAlice), {}, ""},
        ChannelCase{"typeNotText", dataFrame(R"({"type":5,"id":"f1",)" + kAlice + "}"), {}, ""},
        ChannelCase{"onlyTheFirstLineCounts",
                    dataFrame(R"({"type":"Emote","emote":"x"},{"type":"Follow",)" + kAlice + "}"),
                    {},
                    ""}),
    [](const testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

// Room role and role are separate members: senderInfo puts Moderator in the first while the second
// stays None, so a decoder that swapped them would fail here.
TEST(DecodeFrame, ATextLineKeepsItsIdAndItsSendersStanding) {
  const ChatEvent event = decodeFrame(
      element("Message", R"("id":"m-42","content":"hi",)" + senderInfo("Mo", "Moderator")));
  ASSERT_TRUE(event.text);
  EXPECT_FALSE(event.channel);
  EXPECT_EQ(event.id, "m-42");
  EXPECT_EQ(event.username, "Mo_acct");
  EXPECT_EQ(event.roomRole, "Moderator");
  EXPECT_EQ(event.role, "None");
  EXPECT_TRUE(event.subscribing);
}

// What a frame tells about the subscription: the acknowledgement, or a refusal with the
// service's message (payload.message, or the first of a list of errors), bounded.
struct SignalCase {
  const char* name;
  std::string frame;
  FeedSignal signal;
  // Empty beside a refused signal means the frame held no usable message; the signal alone tells
  // that the service refused.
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

// The limit is 300 bytes without the dots: a message of 300 passes unchanged, a longer one is cut
// and marked. The cut falls between characters: m and 149 times é make 1 + 298 = 299 bytes, and
// one more é would reach 301. Only a type at the root counts, and of two, the first. In a list of
// errors only the first entry is asked for its message, so one that has just a code gives an empty
// refusal.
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

// The type matters: another exception, or an event returned with nothing in it, fails the test.
TEST_P(RejectFrame, ThrowsFeedFailure) {
  EXPECT_THROW(decodeFrame(GetParam().frame), FeedFailure);
}

// A valid frame to start from, so the cut, doubled and extended cases fail for that change alone.
const std::string kGood = dataFrame(textLine("Alice", "hi"));

// Dropping three bytes from kGood leaves its last three braces open; its first 60 bytes end inside
// the key streamMessageReceived. In the escape cases the raw string hands \x and \q to the decoder
// as written, and JSON knows neither. The deep one is balanced, 5000 brackets each way, so it is
// the nesting that gets it refused.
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

// Unlike refusals and chat modes, which are cut, chat text comes through in full length, here
// 1048576 bytes.
TEST(DecodeFrame, LargeChatLineIsDecodedWhole) {
  const std::string big(1 << 20, 'a');
  const ChatEvent event = decodeFrame(dataFrame(textLine("A", big)));
  ASSERT_TRUE(event.text);
  EXPECT_EQ(*event.text, big);
}

// The first frame ends where a value is due, in the middle of an object. Nothing of that may carry
// over into the next call.
TEST(DecodeFrame, ParserIsReusableAfterAFailure) {
  EXPECT_THROW(decodeFrame("{\"a\":"), FeedFailure);
  EXPECT_EQ(decodeFrame(kGood).text, "hi");
}

}  // namespace
}  // namespace sk
