#include "net/endpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "util/errors.h"

namespace sk {
namespace {

struct EndpointCase {
  const char* url;
  bool safe;
};

class SafeEndpoint : public testing::TestWithParam<EndpointCase> {};

TEST_P(SafeEndpoint, AcceptsTlsAnywhereAndPlainOnlyToLoopback) {
  const EndpointCase& c = GetParam();
  if (c.safe) {
    EXPECT_NO_THROW(requireSafeEndpoint("chatApiEndpoint", c.url)) << c.url;
  } else {
    EXPECT_THROW(requireSafeEndpoint("chatApiEndpoint", c.url), ConfigError) << c.url;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SafeEndpoint,
    testing::Values(
        EndpointCase{"https://graphigo.prd.dlive.tv/", true},
        EndpointCase{"wss://graphigostream.prd.dlive.tv/", true},
        EndpointCase{"HTTPS://Example.COM:8443/rpc?x=1", true},
        EndpointCase{"https://10.0.0.5/", true}, EndpointCase{"http://127.0.0.1:8080/", true},
        EndpointCase{"ws://127.0.0.1:8080/", true}, EndpointCase{"http://127.255.3.4/", true},
        EndpointCase{"http://localhost:9000", true}, EndpointCase{"ws://LOCALHOST/", true},
        EndpointCase{"http://[::1]:8080/", true}, EndpointCase{"http://example.com/", false},
        EndpointCase{"ws://graphigostream.prd.dlive.tv/", false},
        EndpointCase{"http://128.0.0.1/", false}, EndpointCase{"http://10.0.0.1/", false},
        EndpointCase{"http://127.0.0.1.evil.com/", false},
        EndpointCase{"http://localhost.evil.com/", false},
        EndpointCase{"http://127.0.0.1@evil.com/", false},
        EndpointCase{"http://evil.com@127.0.0.1/", false}, EndpointCase{"http://127.1/", false},
        EndpointCase{"http://[::2]/", false}, EndpointCase{"http://0x7f.0.0.1/", false},
        EndpointCase{"ftp://127.0.0.1/", false}, EndpointCase{"file:///etc/passwd", false},
        EndpointCase{"127.0.0.1:8080", false}, EndpointCase{"", false},
        EndpointCase{"https://", false}, EndpointCase{"https://host:0/", false},
        EndpointCase{"https://host:65536/", false}, EndpointCase{"https://host:/", false},
        EndpointCase{"https://ho st/", false}, EndpointCase{"https://host/pa th", false},
        EndpointCase{"https://host/#frag", false},
        EndpointCase{"http://127.0.0.1\\@evil.com/", false}));

TEST(SafeEndpoint, RefusalNamesTheSetting) {
  try {
    requireSafeEndpoint("chatApiEndpoint", "http://example.com/");
    FAIL() << "no error";
  } catch (const ConfigError& error) {
    EXPECT_STREQ(error.what(),
                 "chatApiEndpoint: plain http:// is only allowed to a loopback address");
  }
}

TEST(SafeEndpoint, RefusalNeverRepeatsTheAddress) {
  try {
    requireSafeEndpoint("steemNode", "https://user:hunter2@host/#x");
    FAIL() << "no error";
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).rfind("steemNode: ", 0), 0u);
  }
}

struct ParseCase {
  const char* url;
  const char* scheme;
  const char* host;
  int port;
  const char* target;
  const char* authority;
};

class ParseUrl : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrl, SplitsTheParts) {
  const ParseCase& c = GetParam();
  const auto url = parseUrl(c.url);
  ASSERT_TRUE(url) << c.url;
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->target, c.target);
  EXPECT_EQ(url->authority(), c.authority);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ParseUrl,
    testing::Values(
        ParseCase{"wss://graphigostream.prd.dlive.tv/", "wss", "graphigostream.prd.dlive.tv", 443,
                  "/", "graphigostream.prd.dlive.tv"},
        ParseCase{"ws://127.0.0.1:8080", "ws", "127.0.0.1", 8080, "/", "127.0.0.1:8080"},
        ParseCase{"HTTP://LocalHost:80/a/b?c=d", "http", "localhost", 80, "/a/b?c=d", "localhost"},
        ParseCase{"https://h?q", "https", "h", 443, "/?q", "h"},
        ParseCase{"http://[::1]:9/x", "http", "::1", 9, "/x", "[::1]:9"},
        ParseCase{"https://api.steem-engine.com/rpc", "https", "api.steem-engine.com", 443, "/rpc",
                  "api.steem-engine.com"}));

}  // namespace
}  // namespace sk
