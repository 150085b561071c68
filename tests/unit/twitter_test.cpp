// The start-up tweet against a scripted HttpClient: the request as sent, its signature, and every
// way the service can refuse it.
#include "providers/twitter/twitter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>

#include "providers/twitter/oauth1.h"
#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

using test::ScriptedHttp;

// The service's answer to a tweet it took.
ScriptedHttp tweetService() {
  ScriptedHttp http;
  http.answerWith({201, R"({"data": {"id": "1445880548472328192", "text": "hi"}})"});
  return http;
}

// Each value has its own prefix, so a swapped key shows in a failed comparison. The consumer
// secret is repeated literally in the "service echoes the secret" case, and the two must change
// together.
const TwitterCredentials kCredentials{"ck-xvz1evFS4wEEPTGEFPHBog", "cs-iCiAAbP72Yo31a1ogn9FP6F9",
                                      "at-370773112-GmHxMAgYyLbNEtIKZeRNFs",
                                      "ats-LswwdoUaIvS8ltyTt5jkRh4J50"};

// Names are matched exactly, case included, and the first match wins. An absent header gives an
// empty string, which then fails the caller's comparison.
std::string headerValue(const ScriptedHttp::Request& request, const std::string& name) {
  for (const auto& header : request.headers) {
    if (header.name == name) return header.value;
  }
  return {};
}

// Parses `OAuth a="x", b="y"` into its (still percent-encoded) values.
std::map<std::string, std::string> oauthFields(std::string header) {
  std::map<std::string, std::string> fields;
  EXPECT_EQ(header.rfind("OAuth ", 0), 0u);
  std::string rest = header.substr(6);
  while (!rest.empty()) {
    // For a="x", b="y" the first pass finds eq = 1 and close = 4, so the value is the one
    // character at index 3 and the separator with b="y" remains. Searching for the next quote
    // works because percent-encoding leaves no bare quote inside a value.
    auto eq = rest.find("=\"");
    auto close = rest.find('"', eq + 2);
    fields[rest.substr(0, eq)] = rest.substr(eq + 2, close - eq - 2);
    rest = rest.substr(close + 1);
    if (rest.rfind(", ", 0) == 0) rest = rest.substr(2);
  }
  return fields;
}

// Turns "%2B" into "+" but leaves a plain "+" alone, since OAuth writes a space as %20. Two hex
// digits must follow each %; the extra step of two, with the loop's own, passes the whole escape.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(StartupTweet, PostsSignedJsonToTheTweetsEndpoint) {
  ScriptedHttp http = tweetService();
  const std::string status = "Streaming now on DLive! https://dlive.tv/Zoë \"quoted\"";
  // The base address ends in a slash here and has none in the nonce test; both must give a single
  // slash before 2/tweets.
  postStartupTweet(http, kCredentials, "http://127.0.0.1:8080/", status);

  ASSERT_EQ(http.requests.size(), 1u);
  const ScriptedHttp::Request& request = http.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:8080/2/tweets");
  EXPECT_EQ(request.body,
            "{\"text\": \"Streaming now on DLive! https://dlive.tv/Zo\\u00eb \\\"quoted\\\"\"}");
  EXPECT_EQ(headerValue(request, "Content-Type"), "application/json");

  auto fields = oauthFields(headerValue(request, "Authorization"));
  // The count comes before the lookups because operator[] on a map adds an empty entry for a name
  // it lacks.
  EXPECT_EQ(fields.size(), 7u);
  EXPECT_EQ(percentDecode(fields["oauth_consumer_key"]), kCredentials.consumerKey);
  EXPECT_EQ(percentDecode(fields["oauth_token"]), kCredentials.accessToken);
  EXPECT_EQ(fields["oauth_signature_method"], "HMAC-SHA1");
  EXPECT_EQ(fields["oauth_version"], "1.0");
  const std::int64_t timestamp = std::stoll(fields["oauth_timestamp"]);
  EXPECT_LE(std::abs(timestamp - static_cast<std::int64_t>(std::time(nullptr))), 5);

  // The JSON body takes no part in the signature: only the URL and the oauth_* fields do.
  oauth1::Params signedParams;
  // The header carries encoded values while the base string is built from plain ones, so they are
  // decoded first. The signature is left out because it is the result being checked.
  for (const auto& [name, value] : fields) {
    if (name != "oauth_signature") signedParams.emplace_back(name, percentDecode(value));
  }
  // Recomputed over the URL as sent and keyed by both secrets. The oauth1 functions are taken as
  // given here, so a match shows that the right inputs were signed, not that the algorithm is
  // right.
  std::string expected =
      oauth1::hmacSha1Signature(oauth1::signatureBaseString("POST", request.url, signedParams),
                                kCredentials.consumerSecret, kCredentials.accessTokenSecret);
  EXPECT_EQ(percentDecode(fields["oauth_signature"]), expected);
}

// Two posts can fall within one second and share a timestamp, so the nonce has to tell them apart.
TEST(StartupTweet, EachRequestHasAFreshNonce) {
  ScriptedHttp http = tweetService();
  postStartupTweet(http, kCredentials, "https://api.twitter.com", "one");
  postStartupTweet(http, kCredentials, "https://api.twitter.com", "two");
  ASSERT_EQ(http.requests.size(), 2u);
  EXPECT_EQ(http.requests[0].url, "https://api.twitter.com/2/tweets");
  auto first = oauthFields(headerValue(http.requests[0], "Authorization"));
  auto second = oauthFields(headerValue(http.requests[1], "Authorization"));
  EXPECT_EQ(first["oauth_nonce"].size(), 32u);
  EXPECT_NE(first["oauth_nonce"], second["oauth_nonce"]);
}

struct RefusalCase {
  const char* name;
  long status;
  std::string body;
  std::string expected;  // the whole description
};

class StartupTweetRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StartupTweetRefused, StopsWithADescriptionAndNoCredential) {
  const RefusalCase& c = GetParam();
  ScriptedHttp http;
  http.answerWith({c.status, c.body});
  try {
    postStartupTweet(http, kCredentials, "http://127.0.0.1:9", "hello");
    FAIL() << "no failure for " << c.name;
  } catch (const StartupError& e) {
    std::string what = e.what();
    EXPECT_EQ(what, c.expected);
    for (const std::string& secret : {kCredentials.consumerKey, kCredentials.consumerSecret,
                                      kCredentials.accessToken, kCredentials.accessTokenSecret}) {
      EXPECT_EQ(what.find(secret), std::string::npos) << what;
    }
  }
}

// The description starts with the status, then the title, then a colon and the detail; an errors
// list supplies its message in place of the detail. A body that is not JSON adds nothing to a
// refusal's status. A 200 or 201 is not enough for success: the answer must also hold a tweet id.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupTweetRefused,
    ::testing::Values(
        RefusalCase{
            "unauthorized", 401,
            R"({"title":"Unauthorized","type":"about:blank","status":401,"detail":"Unauthorized"})",
            "Could not post the start-up tweet: 401 Unauthorized"},
        RefusalCase{
            "duplicate", 403,
            R"({"title":"Forbidden","detail":"You are not allowed to create a Tweet with duplicate content."})",
            "Could not post the start-up tweet: 403 Forbidden: You are not allowed to "
            "create a Tweet with duplicate content."},
        RefusalCase{"older error list", 400,
                    R"({"errors":[{"message":"Bad Authentication data.","code":215}]})",
                    "Could not post the start-up tweet: 400: Bad Authentication data."},
        RefusalCase{"unavailable, not JSON", 503, "<html>busy</html>",
                    "Could not post the start-up tweet: 503"},
        RefusalCase{"redirect", 302, "", "Could not post the start-up tweet: 302"},
        RefusalCase{"success without id", 200, R"({"data": {}})",
                    "Could not post the start-up tweet: 200 answer holds no tweet id"},
        RefusalCase{"success not JSON", 201, "created",
                    "Could not post the start-up tweet: 201 answer holds no tweet id"},
        RefusalCase{"service echoes the secret", 401,
                    R"({"title":"Unauthorized","detail":"bad secret cs-kAcSOqF21Fu85e7zjz7ZN2U4"})",
                    "Could not post the start-up tweet: 401 Unauthorized: bad secret [hidden]"}),
    [](const auto& info) {
      std::string name = info.param.name;
      // GoogleTest takes letters, digits and underscores in a test name, so "older error list"
      // becomes older_error_list. The cast is needed because isalnum is undefined for a negative
      // char.
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(StartupTweet, ServiceTextCannotDriveTheTerminal) {
  ScriptedHttp http;
  http.answerWith({401, R"({"title":"Un\u001b[2Jauthorized"})"});
  try {
    postStartupTweet(http, kCredentials, "http://127.0.0.1:9", "hello");
    FAIL() << "no failure";
  } catch (const StartupError& e) {
    EXPECT_EQ(std::string(e.what()).find('\x1b'), std::string::npos) << e.what();
  }
}

TEST(StartupTweet, NoAnswerIsAFailure) {
  ScriptedHttp http;
  http.failWith("Timeout was reached after 20000 ms");
  try {
    postStartupTweet(http, kCredentials, "http://127.0.0.1:9", "hello");
    FAIL() << "no failure";
  } catch (const StartupError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not post the start-up tweet: Timeout was reached after 20000 ms");
  }
}

}  // namespace
}  // namespace sk
