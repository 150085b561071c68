#include "service/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"

namespace sk {
namespace {

// A minimal HTTP/1.1 server on 127.0.0.1 with a thread per connection. It records each request's
// raw head and body and the connection it came on, and answers through a handler; a handler
// that returns nullopt never answers.
class TestServer {
 public:
  struct Request {
    int connection;
    std::string head;  // request line and header lines, as received
    std::string body;
  };
  using Handler = std::function<std::optional<std::string>(const Request&)>;

  // allInterfaces: listen on every IPv4 address of this computer, not only on loopback.
  explicit TestServer(Handler handler, bool allInterfaces = false) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(allInterfaces ? INADDR_ANY : INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("test server could not listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TestServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    for (int fd : connections_) ::close(fd);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connectionCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
  }

  static std::string answer(int status, const std::string& body,
                            const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
           body;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      const int id = static_cast<int>(connections_.size());
      connections_.push_back(fd);
      workers_.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  void serve(int fd, int id) {
    std::string pending;
    char chunk[4096];
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
      }
      Request request{id, pending.substr(0, headEnd + 2), ""};
      std::size_t length = 0;
      const std::size_t at = request.head.find("Content-Length: ");
      if (at != std::string::npos) length = std::stoul(request.head.substr(at + 16));
      pending.erase(0, headEnd + 4);
      while (pending.size() < length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = pending.substr(0, length);
      pending.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const std::optional<std::string> response = handler_(request);
      if (!response) {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
        return;
      }
      if (::send(fd, response->data(), response->size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  std::vector<Request> requests_;
};

TestServer::Handler echoOk() {
  return [](const TestServer::Request&) { return TestServer::answer(200, R"({"ok":true})"); };
}

// The request's header lines, without the request line.
std::vector<std::string> headerLines(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t start = head.find("\r\n") + 2;
  for (std::size_t end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(head.substr(start, end - start));
  return lines;
}

TEST(CurlHttpClient, PostSendsExactlyTheGivenHeadersAndBody) {
  TestServer server(echoOk());
  CurlHttpClient client;
  const std::string body = R"({"message": "hi"})";
  const HttpResponse response = client.post(server.url("/graphql"),
                                            {{"accept", "*/*"},
                                             {"authorization", "key-1"},
                                             {"content-type", "application/json"},
                                             {"fingerprint", ""},
                                             {"gacid", "undefined"}},
                                            body);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"ok":true})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.substr(0, requests[0].head.find("\r\n")), "POST /graphql HTTP/1.1");
  EXPECT_EQ(requests[0].body, body);
  const std::vector<std::string> expected{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                          "accept: */*",
                                          "authorization: key-1",
                                          "content-type: application/json",
                                          "fingerprint:",
                                          "gacid: undefined",
                                          "Content-Length: " + std::to_string(body.size())};
  EXPECT_EQ(headerLines(requests[0].head), expected);
}

TEST(CurlHttpClient, PostAddsNoAcceptOrContentTypeOfItsOwn) {
  TestServer server(echoOk());
  CurlHttpClient client;
  client.post(server.url("/"), {{"X-Test", "1"}}, "x");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<std::string> expected{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                          "X-Test: 1", "Content-Length: 1"};
  EXPECT_EQ(headerLines(requests[0].head), expected);
}

TEST(CurlHttpClient, KeepAliveReusesOneConnectionAndFreshConnectionsDoNot) {
  struct Case {
    bool fresh;
    int connections;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 3}}) {
    TestServer server(echoOk());
    CurlHttpClient client(CurlHttpClient::Options{.freshConnections = c.fresh});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.post(server.url("/"), {}, "{}").status, 200);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connectionCount(), c.connections) << "fresh " << c.fresh;
  }
}

TEST(CurlHttpClient, TwoThreadsPostAtOnce) {
  TestServer server(echoOk());
  CurlHttpClient client;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (client.post(server.url("/"), {}, "{}").body == R"({"ok":true})") ++ok;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ok, 40);
  EXPECT_LE(server.connectionCount(), 2);
}

TEST(CurlHttpClient, ServerThatNeverAnswersHitsTheTimeLimit) {
  TestServer server([](const TestServer::Request&) { return std::nullopt; });
  CurlHttpClient client(CurlHttpClient::Options{.totalTimeout = std::chrono::milliseconds(300)});
  const auto start = std::chrono::steady_clock::now();
  try {
    client.post(server.url("/"), {{"authorization", "key-2"}}, "{}");
    FAIL() << "no failure";
  } catch (const HttpFailure& failure) {
    const std::string what = failure.what();
    EXPECT_NE(what.find("timed out"), std::string::npos) << what;
    EXPECT_EQ(what.find("key-2"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(CurlHttpClient, NothingListeningIsAFailure) {
  int port;
  {
    TestServer closed(echoOk());
    port = closed.port();
  }
  CurlHttpClient client;
  EXPECT_THROW(client.get("http://127.0.0.1:" + std::to_string(port) + "/"), HttpFailure);
}

// An IPv4 address of this computer that is not loopback, or "" when it has none.
std::string ownAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* item = list; item != nullptr && found.empty(); item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

TestServer::Handler redirects(int& port) {
  return [&port](const TestServer::Request& request) -> std::optional<std::string> {
    if (request.head.rfind("GET /old ", 0) == 0 || request.head.rfind("POST /old ", 0) == 0)
      return TestServer::answer(302, "", "Location: /new\r\n");
    if (request.head.rfind("GET /away ", 0) == 0)
      return TestServer::answer(
          302, "", "Location: http://" + ownAddress() + ":" + std::to_string(port) + "/new\r\n");
    return TestServer::answer(200, "moved here");
  };
}

TEST(CurlHttpClient, GetFollowsRedirectsAndPostDoesNot) {
  int port = 0;
  TestServer server(redirects(port));
  port = server.port();
  CurlHttpClient client;
  const HttpResponse got = client.get(server.url("/old"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "moved here");
  EXPECT_EQ(client.post(server.url("/old"), {}, "{}").status, 302);
}

TEST(CurlHttpClient, PlainHttpToAnotherHostIsRefused) {
  CurlHttpClient client;
  EXPECT_THROW(client.get("http://example.com/"), HttpFailure);
  EXPECT_THROW(client.post("http://10.1.2.3:8080/", {}, "{}"), HttpFailure);
}

TEST(CurlHttpClient, PlainHttpRedirectToAnAddressThatIsNotLoopbackIsRefused) {
  if (ownAddress().empty()) GTEST_SKIP() << "this computer has no IPv4 address besides loopback";
  int port = 0;
  TestServer server(redirects(port), /*allInterfaces=*/true);
  port = server.port();
  CurlHttpClient client;
  // The server is reachable at that address, so only the loopback rule can stop the request.
  EXPECT_THROW(client.get(server.url("/away")), HttpFailure);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CurlHttpClient, HeaderWithALineBreakIsRefusedWithoutShowingIt) {
  TestServer server(echoOk());
  CurlHttpClient client;
  try {
    client.post(server.url("/"), {{"authorization", "key-3\r\nX-Evil: 1"}}, "{}");
    FAIL() << "no failure";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(std::string(failure.what()).find("key-3"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace sk
