// OAuth 1.0a signing against published examples, and against the npm package oauth-1.0a.
#include "providers/twitter/oauth1.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <stdio.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <filesystem>
#include <set>

#include "util/json_text.h"

#ifndef _WIN32
// POSIX leaves it to the program to declare environ; posix_spawnp below passes it on so that the
// child gets this process's environment, PATH included.
extern char** environ;
#endif

namespace sk::oauth1 {
namespace {

// Twitter's documented "Creating a signature" example.
const Credentials kTwitterExample{"xvz1evFS4wEEPTGEFPHBog",
                                  "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                                  "379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd",
                                  "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE"};
const char* const kTwitterUrl =
    "https://api.twitter.com/1.1/statuses/update.json?include_entities=true";
const char* const kTwitterNonce = "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg";
const std::int64_t kTwitterTimestamp = 1318622958;
const Params kTwitterBody = {{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"}};

TEST(OAuth1, TwitterExampleBaseStringAndSignature) {
  // signatureBaseString takes the body and oauth_ parameters in one list and adds the URL's query
  // itself, so include_entities appears in the result without being listed here.
  Params params = kTwitterBody;
  params.insert(params.end(), {{"oauth_consumer_key", kTwitterExample.consumerKey},
                               {"oauth_nonce", kTwitterNonce},
                               {"oauth_signature_method", "HMAC-SHA1"},
                               {"oauth_timestamp", "1318622958"},
                               {"oauth_token", kTwitterExample.token},
                               {"oauth_version", "1.0"}});
  std::string base = signatureBaseString("POST", kTwitterUrl, params);
  // Values are encoded twice, once as parameters and again as part of the whole string: a blank
  // turns into %20 and then %2520, and the plus sign into %2B and then %252B.
  EXPECT_EQ(base,
            "POST&https%3A%2F%2Fapi.twitter.com%2F1.1%2Fstatuses%2Fupdate.json&include_entities%"
            "3Dtrue%26oauth_consumer_key%3Dxvz1evFS4wEEPTGEFPHBog%26oauth_nonce%"
            "3DkYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg%26oauth_signature_method%3DHMAC-SHA1%"
            "26oauth_timestamp%3D1318622958%26oauth_token%3D370773112-"
            "GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb%26oauth_version%3D1.0%26status%3DHello%"
            "2520Ladies%2520%252B%2520Gentlemen%252C%2520a%2520signed%2520OAuth%2520request%2521");
  EXPECT_EQ(hmacSha1Signature(base, kTwitterExample.consumerSecret, kTwitterExample.tokenSecret),
            "hCtSmYh+iHYCEqBWrE7C7hYmtUk=");
}

TEST(OAuth1, TwitterExampleAuthorizationHeader) {
  // Here the body goes in alone, and the function adds the oauth_ parameters and signs. Nonce and
  // timestamp are arguments so that the header can be compared as fixed text.
  std::string header = authorizationHeader("POST", kTwitterUrl, kTwitterBody, kTwitterExample,
                                           kTwitterNonce, kTwitterTimestamp);
  // The body's status and the query's include_entities are signed but not listed in the header.
  // The signature is percent-encoded again for it, so its + becomes %2B and its final = becomes
  // %3D.
  EXPECT_EQ(header,
            "OAuth oauth_consumer_key=\"xvz1evFS4wEEPTGEFPHBog\", "
            "oauth_nonce=\"kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg\", "
            "oauth_signature=\"hCtSmYh%2BiHYCEqBWrE7C7hYmtUk%3D\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1318622958\", "
            "oauth_token=\"379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd\", "
            "oauth_version=\"1.0\"");
  // The secrets go into the signing key and must not show up in the text that is sent.
  EXPECT_EQ(header.find(kTwitterExample.consumerSecret), std::string::npos);
  EXPECT_EQ(header.find(kTwitterExample.tokenSecret), std::string::npos);
}

// RFC 5849 section 1.2: GET with query parameters, no oauth_version. The RFC prints the base
// string below but a signature that does not belong to it (a reported erratum); the value here is
// HMAC-SHA1 of that printed base string, as openssl dgst computes it too.
TEST(OAuth1, Rfc5849PhotosExample) {
  // The list is deliberately unsorted and has no oauth_version; the expected string is sorted,
  // with file before and size after the oauth_ names, and shows that no version is added on its
  // own.
  Params params = {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                   {"oauth_token", "nnpp935s01sl7vtp"},
                   {"oauth_signature_method", "HMAC-SHA1"},
                   {"oauth_timestamp", "137131202"},
                   {"oauth_nonce", "chapoH"}};
  std::string base = signatureBaseString(
      "GET", "http://photos.example.net/photos?file=vacation.jpg&size=original", params);
  EXPECT_EQ(base,
            "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_"
            "key%3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%"
            "26oauth_timestamp%3D137131202%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal");
  EXPECT_EQ(hmacSha1Signature(base, "kd94hf93k423kf44", "pfsferu6ol9j7j98"),
            "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
}

// RFC 5849 section 3.4.1: encoded query names and values, "+" in a form value, repeated names
// sorted by value, empty values.
TEST(OAuth1, Rfc5849ParameterNormalization) {
  Params params = {{"c2", ""},
                   {"a3", "2 q"},
                   {"oauth_consumer_key", "9djdj82h48djs9d2"},
                   {"oauth_token", "kkg2d1bg8f75shh5"},
                   {"oauth_signature_method", "HMAC-SHA1"},
                   {"oauth_timestamp", "137131201"},
                   {"oauth_nonce", "7d8f3e4a"}};
  // The lower-case method must come out as POST. In b5 the query value %3D%253D decodes to =%3D,
  // is encoded back to %3D%253D, and the outer encoding makes that %253D%25253D. The two a3 values
  // sort as 2%20q before a, and c%40 precedes c2 because % is below 2 in ASCII.
  EXPECT_EQ(signatureBaseString(
                "post", "http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b", params),
            "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%"
            "253D%25253D%26c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_"
            "nonce%3D7d8f3e4a%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%"
            "26oauth_token%3Dkkg2d1bg8f75shh5");
}

TEST(OAuth1, BaseStringUri) {
  struct Case {
    const char* url;
    const char* encodedBaseUri;
  };
  // Port 80 is dropped for http and 443 for https, while 8080 stays. Scheme and host are lowered
  // but the path keeps its case, query and fragment are cut, and an empty path becomes a slash.
  const Case cases[] = {
      {"HTTP://EXAMPLE.COM:80/r%20v/X?id=123", "http%3A%2F%2Fexample.com%2Fr%2520v%2FX"},
      {"https://www.example.net:8080/?q=1", "https%3A%2F%2Fwww.example.net%3A8080%2F"},
      {"https://api.twitter.com:443/2/tweets", "https%3A%2F%2Fapi.twitter.com%2F2%2Ftweets"},
      {"http://127.0.0.1:8080/2/tweets", "http%3A%2F%2F127.0.0.1%3A8080%2F2%2Ftweets"},
      {"http://[::1]:8080/2/tweets#top", "http%3A%2F%2F%5B%3A%3A1%5D%3A8080%2F2%2Ftweets"},
      {"http://example.com", "http%3A%2F%2Fexample.com%2F"},
  };
  for (const Case& c : cases) {
    std::string base = signatureBaseString("POST", c.url, {});
    std::string prefix = std::string("POST&") + c.encodedBaseUri + "&";
    // "POST&" is five characters long, so the search starts just behind it and finds the separator
    // after the URI. The URI's own characters are encoded and cannot contain a bare ampersand.
    EXPECT_EQ(base.substr(0, base.find('&', 5) + 1), prefix) << c.url;
  }
}

TEST(OAuth1, PercentEncoding) {
  struct Case {
    std::string text;
    const char* encoded;
  };
  // Letters, digits and - . _ ~ pass unchanged; other characters are written byte by byte with
  // upper-case hex digits. The last case needs its explicit length to keep the leading NUL.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"+", "%2B"},
      {"!*'()", "%21%2A%27%28%29"},
      {"/?#[]@", "%2F%3F%23%5B%5D%40"},
      {"%", "%25"},
      {"=&", "%3D%26"},
      {"\xC3\xA9", "%C3%A9"},                // é
      {"\xE2\x98\x83", "%E2%98%83"},         // ☃
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},  // 😀
      {std::string("\0\x7F", 2), "%00%7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(percentEncode(c.text), c.encoded) << c.text;
}

TEST(OAuth1, NoncesAreLongAlphanumericAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string nonce = makeNonce();
    ASSERT_EQ(nonce.size(), 32u);
    // The cast matters because isalnum is undefined for negative values, which a signed char could
    // give.
    for (char c : nonce) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << nonce;
    // insert reports false in second when the value was already there, so a repeat among the 200
    // draws fails.
    EXPECT_TRUE(seen.insert(nonce).second) << "repeated nonce " << nonce;
  }
}

// Runs a program with arguments and returns its standard output; nullopt when it cannot start
// or exits with a failure.
#ifdef _WIN32
// Windows has no posix_spawn; the C runtime's pipe to a child takes one command line, so each
// argument is quoted the way the child's runtime splits it (a quote inside as \", backslashes
// before a quote doubled). The arguments here are a path and JSON without shell metacharacters.
std::string quotedArgument(const std::string& arg) {
  // Backslashes are held back until the character after them is known. For a\"b one is pending at
  // the quote, so 2 * 1 + 1 = 3 are written before it; for C:\dir the single one is written as it
  // is.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Pending backslashes at the end stand right before the closing quote, so they are doubled;
  // otherwise the last one would escape that quote.
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

std::optional<std::string> runProgram(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) line += (line.empty() ? "" : " ") + quotedArgument(arg);
  // Binary mode keeps the child's bytes as written, with no newline translation.
  FILE* child = ::_popen(line.c_str(), "rb");
  if (!child) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;) out.append(buffer, n);
  if (::_pclose(child) != 0) return std::nullopt;
  return out;
}
#else
std::optional<std::string> runProgram(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, and its copy of the read end is
  // closed because only the parent reads.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  // posix_spawnp wants pointers to non-const char, hence the cast. They point into args, which
  // outlives the call, and the array must end with a null pointer.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end before reading; while it stayed open, read would never
  // report the end of the output. On a failed spawn the read end is closed too, so neither
  // descriptor leaks.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  // The output is drained before waiting for the child. In the other order, a child that wrote
  // more than the pipe holds would block forever and waitpid with it.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A program that is not found may show up only here, since posix_spawnp is allowed to succeed
  // and let the child exit with status 127.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}
#endif

// One request to be signed by both implementations. Nonce and timestamp are part of it because the
// signature depends on them, so the two sides must use the same values.
struct CrossCase {
  std::string method;
  std::string url;
  Credentials creds;
  std::string nonce;
  std::int64_t timestamp;
  Params body;
};

TEST(OAuth1, AgreesWithTheOAuth10aNpmPackage) {
  namespace fs = std::filesystem;
  const fs::path crosscheck = fs::path(SK_SOURCE_DIR) / "tests" / "crosscheck";
  // GTEST_SKIP returns from the test body, so a machine without the package or without node skips
  // the comparison instead of failing it.
  if (!fs::exists(crosscheck / "node_modules" / "oauth-1.0a")) {
    GTEST_SKIP() << "npm package oauth-1.0a not installed in tests/crosscheck (npm ci there)";
  }
  if (!runProgram({"node", "--version"})) GTEST_SKIP() << "node is not installed";

  // The & and = in the consumer secret would be confused with separators if secrets were joined
  // unencoded, and the non-ASCII token secret checks that its UTF-8 bytes are encoded.
  const Credentials awkward{"key with spaces", "s3cr+t/=&%", "tok~en.-_", "ünïcödé ☃ secret!*"};
  // The GET case repeats the name a with the values "x y" and a snowman. Encoded, the snowman
  // starts with % and sorts before x, while its raw first byte 0xE2 would sort after, so the case
  // separates the two orders.
  const std::vector<CrossCase> cases = {
      {"POST", kTwitterUrl, kTwitterExample, kTwitterNonce, kTwitterTimestamp, kTwitterBody},
      {"POST",
       "https://api.twitter.com/2/tweets",
       kTwitterExample,
       "abcdefghijklmnopqrstuvwxyz012345",
       1700000000,
       {}},
      {"POST",
       "http://127.0.0.1:8080/2/tweets",
       awkward,
       "ZZZZ9999zzzz0000ZZZZ9999zzzz0000",
       1,
       {}},
      {"GET",
       "https://api.example.com/1/items?b=2&a=x%20y&a=%E2%98%83&empty=",
       awkward,
       "n0nce",
       1234567890,
       {}},
      {"POST",
       "https://api.example.com/form?z=last",
       kTwitterExample,
       "nonce2",
       42,
       {{"text", "Streaming now on DLive! https://dlive.tv/Zoë (live) 100% *fun* ~ok"},
        {"emoji", "😀 'quote' \"double\""}}},
  };

  // All cases travel as one JSON array in a single argument. JsonWriter escapes everything outside
  // printable ASCII, so the emoji and accents do not depend on how the system encodes a command
  // line.
  JsonWriter json;
  json.beginArray();
  for (const CrossCase& c : cases) {
    json.beginObject()
        .key("method")
        .value(c.method)
        .key("url")
        .value(c.url)
        .key("consumerKey")
        .value(c.creds.consumerKey)
        .key("consumerSecret")
        .value(c.creds.consumerSecret)
        .key("token")
        .value(c.creds.token)
        .key("tokenSecret")
        .value(c.creds.tokenSecret)
        .key("nonce")
        .value(c.nonce)
        .key("timestamp")
        .value(c.timestamp)
        .key("data")
        .beginObject();
    // The body is sent as a JSON object, so parameter names within one case have to be distinct.
    for (const auto& [name, value] : c.body) json.key(name).value(value);
    json.endObject().endObject();
  }
  json.endArray();

  auto out = runProgram({"node", (crosscheck / "oauth_sign.js").string(), json.str()});
  ASSERT_TRUE(out) << "oauth_sign.js failed";
  std::vector<std::string> theirs;
  // The script's output is read as one signature per line, in the order of the cases. Text after
  // the last newline is ignored, so the final signature needs its newline as well.
  for (std::size_t start = 0, end; (end = out->find('\n', start)) != std::string::npos;
       start = end + 1) {
    theirs.push_back(out->substr(start, end - start));
  }
  // This must stop the test on a mismatch, because the loop below uses the same index for both
  // lists.
  ASSERT_EQ(theirs.size(), cases.size()) << *out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CrossCase& c = cases[i];
    std::string header =
        authorizationHeader(c.method, c.url, c.body, c.creds, c.nonce, c.timestamp);
    // The script's signature is taken as plain text and encoded here to match the header's form.
    // Including both quotation marks makes the whole value match and not just a part of it.
    EXPECT_NE(header.find("oauth_signature=\"" + percentEncode(theirs[i]) + "\""),
              std::string::npos)
        << c.method << " " << c.url << "\n ours: " << header << "\n theirs: " << theirs[i];
  }
}

}  // namespace
}  // namespace sk::oauth1
