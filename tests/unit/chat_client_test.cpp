/*
 * Drives GraphqlChatClient against a scripted HTTP double and a captured console, checking first
 * the request it sends and then what it makes of the answer. A test scripts an answer on http,
 * posts, and reads back http.requests, the console or the result. Three outcomes are kept apart:
 * an accepted post is silent, a refusal in JSON prints a console line without throwing, and a
 * transport failure or a body that is not JSON throws PostFailure. Time comes from the fixture's
 * own clock value, so holding back repeated lines is tested without waiting.
 */
#include "providers/dlive/chat_client.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

constexpr const char* kKey = "secret-auth-key-123";

class ChatClientTest : public testing::Test {
 protected:
  // The client member is already built when this body runs, so these tests hold only if it reads
  // settings at posting time rather than copying them when constructed.
  ChatClientTest() {
    settings.botAccountAuthKey = kKey;
    settings.streamerBlockchainUsername = "dlive-streamer1";
    settings.streamerDLiveDisplayName = "StreamerOne";
    settings.persistedQuery = "e2b0d5c8f0a1";
    settings.endpoints.chatApiEndpoint = "http://127.0.0.1:8080/";
    settings.endpoints.siteOrigin = "http://127.0.0.1:8080";
    http.answerWith({200, R"({"data":{"sendStreamchatMessage":{"err":null}}})"});
  }

  std::chrono::steady_clock::time_point now{};
  Settings settings;
  test::ScriptedHttp http;
  test::CapturingConsole console;
  // Members are built in declaration order and this one uses the ones above it, so it must stay
  // last. The lambda reads now at each call, so a test moves the client's clock by adding to now.
  GraphqlChatClient client{http, settings, console, [this] { return now; }};
};

TEST_F(ChatClientTest, PostsToTheApiWithExactlyTheWebClientsHeaders) {
  client.sendMessage("hello");
  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.requests[0].url, "http://127.0.0.1:8080/");
  std::map<std::string, std::string> headers;
  for (const HttpHeader& header : http.requests[0].headers) {
    // emplace reports false for a name already in the map. Without this check a header sent twice
    // would vanish in the map and the comparison below would still pass.
    EXPECT_TRUE(headers.emplace(header.name, header.value).second) << "twice: " << header.name;
  }
  const std::map<std::string, std::string> expected{
      {"accept", "*/*"},
      {"authorization", kKey},
      {"content-type", "application/json"},
      {"fingerprint", ""},
      {"gacid", "undefined"},
      {"Origin", "http://127.0.0.1:8080"},
      {"Referer", "http://127.0.0.1:8080/StreamerOne"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/73.0.3683.86 Safari/537.36"}};
  EXPECT_EQ(headers, expected);
}

struct BodyCase {
  const char* name;
  std::string message;
  std::string encoded;  // the message as it must appear in the body
};

class ChatPostBody : public ChatClientTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(ChatPostBody, IsThePersistedQueryRequestByteForByte) {
  client.sendMessage(GetParam().message);
  ASSERT_EQ(http.requests.size(), 1u);
  // Spacing and key order count here, since the body is compared as text and not as parsed JSON.
  // The streamer is the blockchain username, while the Referer header above uses the display name.
  EXPECT_EQ(http.requests[0].body,
            R"({"operationName": "SendStreamChatMessage", "variables": {"input": {"streamer": )"
            R"("dlive-streamer1", "message": )" +
                GetParam().encoded +
                R"(, "roomRole": "Moderator", "subscribing": true}}, "extensions": )"
                R"({"persistedQuery": {"version": 1, "sha256Hash": "e2b0d5c8f0a1"}}})");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ChatPostBody,
    testing::Values(BodyCase{"plain", "@Alice You won! You have 150 points",
                             R"("@Alice You won! You have 150 points")"},
                    BodyCase{"empty", "", R"("")"},
                    BodyCase{"quotesBackslashNewline", "say \"hi\" \\ now\nnext\ttab\r/",
                             R"("say \"hi\" \\ now\nnext\ttab\r/")"},
                    BodyCase{"accentAndEmoji", "caf\xC3\xA9 \xF0\x9F\x98\x80",
                             R"("caf\u00e9 \ud83d\ude00")"},
                    BodyCase{"controlCharacter", std::string("a\x01z"), R"("a\u0001z")"},
                    BodyCase{"untrimmed", "  spaced  ", R"("  spaced  ")"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST_F(ChatClientTest, AnswerThatIsNotJsonIsAFailedPost) {
  // The status is 200 throughout, so the body alone decides. "{} {}" begins with a complete JSON
  // value, so the parser must also reject what follows it.
  for (const char* body : {"", "<html>Bad gateway</html>", "{\"data\":", "OK", "{} {}"}) {
    http.answerWith({200, body});
    EXPECT_THROW(client.sendMessage("hi"), PostFailure) << body;
  }
}

TEST_F(ChatClientTest, TransportFailureIsAFailedPostWithoutTheKey) {
  http.failWith("HTTP request to http://127.0.0.1:8080 failed: Connection refused");
  try {
    client.sendMessage("hi");
    FAIL() << "no failure";
  } catch (const PostFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("Connection refused"), std::string::npos);
    // The scripted failure text does not hold the key, so this catches a client that adds its
    // request's headers to the message.
    EXPECT_EQ(std::string(failure.what()).find(kKey), std::string::npos);
  }
}

// The minute runs from the printed line, not from the latest refusal: printed at 0 s, held back at
// 59 s, printed again at 60 s although the held one was a second earlier. Only the first entry of
// errors is quoted.
TEST_F(ChatClientTest, RefusalWithJsonBodyCountsAsSentAndIsReportedOncePerMinute) {
  http.answerWith({401, R"({"errors":[{"message":"Unauthorized"},{"message":"second"}]})"});
  EXPECT_NO_THROW(client.sendMessage("one"));
  now += std::chrono::seconds(59);
  EXPECT_NO_THROW(client.sendMessage("two"));
  EXPECT_EQ(console.lines(),
            std::vector<std::string>{"Chat post refused by the service: 401 Unauthorized - check "
                                     "botAccountAuthKey in config.ini (repeats are held back "
                                     "for a minute)"});

  now += std::chrono::seconds(1);
  client.sendMessage("three");
  EXPECT_EQ(console.lines().size(), 2u);

  // The clock has not moved since the last printed line, so this one appears at once because its
  // text is different.
  http.answerWith({200, R"({"data":null,"errors":[{"message":"Rate limited"}]})"});
  client.sendMessage("four");
  EXPECT_EQ(console.lines().back(),
            "Chat post refused by the service: 200 Rate limited (repeats are held back for a "
            "minute)");
}

// What a paid answer is charged by: only an answer without an error took the post.
TEST_F(ChatClientTest, DeliverTellsWhetherTheServiceTookThePost) {
  // Neither sign is enough alone: the second case has status 200 but carries errors, and the last
  // has no errors but a failing status.
  const std::pair<HttpResponse, bool> cases[] = {
      {{200, R"({"data":{"sendStreamChatMessage":{"err":null}}})"}, true},
      {{200, R"({"data":null,"errors":[{"message":"Rate limited"}]})"}, false},
      {{500, R"({"errors":[{"message":"simulated failure"}]})"}, false},
      {{503, R"({"detail":"down"})"}, false},
  };
  for (const auto& [answer, taken] : cases) {
    http.answerWith(answer);
    EXPECT_EQ(client.deliver("hi"), taken) << answer.body;
  }
}

struct RefusalCase {
  HttpResponse answer;
  bool namesTheKey;
};

// Statuses 401 and 403 give the hint whatever the body says; under status 200 the error's wording
// decides, regardless of letter case.
TEST_F(ChatClientTest, OnlyARefusalOfTheCredentialPointsAtTheAuthKeySetting) {
  const std::vector<RefusalCase> cases{
      {{401, R"({"message":"nope"})"}, true},
      {{403, R"({})"}, true},
      {{200, R"({"errors":[{"message":"unauthorized"}]})"}, true},
      {{200, R"({"errors":[{"message":"User Not Authorized to post"}]})"}, true},
      {{200, R"({"errors":[{"message":"Unauthenticated request"}]})"}, true},
      {{200, R"({"errors":[{"message":"Forbidden"}]})"}, true},
      {{200, R"({"errors":[{"message":"Rate limited"}]})"}, false},
      {{500, R"({"errors":[{"message":"internal error"}]})"}, false},
      {{429, R"({})"}, false},
  };
  for (const RefusalCase& c : cases) {
    const std::size_t before = console.lines().size();
    http.answerWith(c.answer);
    client.sendMessage("hi");
    const std::vector<std::string> lines = console.lines();
    // The clock stands still during the loop, so a case whose line equals the one just printed
    // would be held back and fail here. Keep neighbouring cases different in status or message.
    ASSERT_EQ(lines.size(), before + 1) << c.answer.body;
    const std::string& line = lines.back();
    EXPECT_EQ(line.find("check botAccountAuthKey in config.ini") != std::string::npos,
              c.namesTheKey)
        << line;
    EXPECT_TRUE(line.ends_with(" (repeats are held back for a minute)")) << line;
  }
}

TEST_F(ChatClientTest, AcceptedPostPrintsNothing) {
  client.sendMessage("hi");
  EXPECT_EQ(console.text(), "");
}

TEST_F(ChatClientTest, RefusalWithoutErrorsShowsAnExcerptOfTheBody) {
  http.answerWith({503, "{\"detail\": \"" + std::string(400, 'x') + "\"}"});
  client.sendMessage("hi");
  const std::vector<std::string> lines = console.lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[0].rfind("Chat post refused by the service: 503 {\"detail\": \"xxx", 0), 0u);
  // The body is 414 characters long, so a line under 300 shows that it was cut.
  EXPECT_LT(lines[0].size(), 300u);
}

TEST_F(ChatClientTest, RefusalLineNeverShowsTheKeyOrRawControlCharacters) {
  http.answerWith({401, std::string(R"({"errors":[{"message":"bad token )") + kKey +
                            R"( for \u001b[2Jviewer"}]})"});
  client.sendMessage("hi");
  const std::string text = console.text();
  EXPECT_EQ(text.find(kKey), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // Makes sure the reason is still shown, as printing nothing would satisfy the two checks above.
  EXPECT_NE(text.find("Chat post refused by the service: 401 bad token"), std::string::npos);
}

}  // namespace
}  // namespace sk
