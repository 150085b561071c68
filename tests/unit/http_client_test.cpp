/*
 * Runs BeastHttpClient against small servers in the same process and checks both what the client
 * returns and what reached the other side. TestServer speaks plain HTTP over raw sockets, so a
 * test can see request bytes as sent and script silence or a dropped connection; TlsHttpServer
 * covers HTTPS. A typical test starts a server, sends requests to its url, then compares the
 * recorded requests and the connection count, which tells whether a connection was reused.
 * Handlers run on the server's threads, so what they share with a test is atomic or settled before
 * the first request. Where server and client live together, the client is declared last and so
 * destroyed first.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <boost/asio/ip/host_name.hpp>
#else
#include <ifaddrs.h>
#endif

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"
#include "support/raw_sockets.h"
#include "support/test_certificates.h"
#include "util/errors.h"

namespace sk {
namespace {

using test::RawSocket;

// A minimal HTTP/1.1 server on 127.0.0.1 with a thread per connection. It records each request's
// raw head and body and the connection it came on, and answers through a handler; a handler
// that returns nullopt never answers, one that returns "" closes the connection unanswered.
class TestServer {
 public:
  struct Request {
    // Index in accept order, from 0: requests with the same number came over the same socket.
    int connection;
    std::string head;  // request line and header lines, as received
    std::string body;
  };
  using Handler = std::function<std::optional<std::string>(const Request&)>;

  // allInterfaces: listen on every IPv4 address of this computer, not only on loopback.
  explicit TestServer(Handler handler, bool allInterfaces = false) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads back
    // which. Servers can then run side by side without agreeing on ports.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(allInterfaces ? INADDR_ANY : INADDR_LOOPBACK);
    test::AddressLength length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("test server could not listen");
    port_ = ntohs(address.sin_port);
    // Started in the constructor body, when mutex_, workers_ and the other members declared after
    // acceptor_ already exist; acceptLoop uses them at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // Wakes every thread first, joins them next and closes the connection sockets last. Closing a
  // socket while its worker may still use it would let the system hand the same number to
  // something else.
  ~TestServer() {
    {
      // Taken under the lock acceptLoop registers with, so a connection accepted meanwhile is
      // either in connections_ and shut down here, or finds stopping_ set and is closed there.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (RawSocket fd : connections_) test::shutdownRaw(fd);
    }
    // Releases the workers whose handler returned nullopt; they wait on this and not on their
    // socket.
    stopped_.notify_all();
    test::shutdownRaw(listener_);
    test::closeRaw(listener_);
    // Only acceptLoop adds to workers_, so after this join the vector can be walked without the
    // lock.
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    for (RawSocket fd : connections_) test::closeRaw(fd);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  // Returns a copy, because connection threads may still be appending while the test looks at it.
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The flag is read after each answer is sent, so set it before the first request.
  void closeAfterEachAnswer() { closeAfterEachAnswer_ = true; }
  // Connections the server has shut down itself (after an answer, or instead of one).
  int closedCount() const { return closed_; }
  // Counts every connection ever accepted, closed ones included, since entries are not removed
  // before the server goes.
  int connectionCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
  }

  // Each line in extraHeaders must bring its own CRLF, as the blank line follows directly. For
  // example, answer(302, "", "Location: /new\r\n") gives Content-Length: 0, then the Location
  // line, then the end of the head.
  static std::string answer(int status, const std::string& body,
                            const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
           body;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const RawSocket fd = ::accept(listener_, nullptr, nullptr);
      // A failed accept, as after the destructor has shut the listener down, ends the thread.
      if (!test::validRaw(fd)) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        test::closeRaw(fd);
        return;
      }
      const int id = static_cast<int>(connections_.size());
      connections_.push_back(fd);
      workers_.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  // Takes requests off one connection until it ends. TCP keeps no message borders, so pending
  // carries over whatever was received beyond the current request.
  void serve(RawSocket fd, int id) {
    std::string pending;
    char chunk[4096];
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        const long long n = test::recvRaw(fd, chunk, sizeof chunk);
        // The client has closed, the read failed, or the destructor has shut the socket down. The
        // socket itself stays open until the destructor closes it.
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
      }
      // The +2 keeps the CRLF of the last header line, which headerLines needs to find that line.
      // For "GET / HTTP/1.1\r\nHost: h\r\n\r\n" headEnd is 23: the head keeps 25 characters and 27
      // are erased below, blank line included.
      Request request{id, pending.substr(0, headEnd + 2), ""};
      std::size_t length = 0;
      const std::size_t at = request.head.find("Content-Length: ");
      // 16 is the length of "Content-Length: ", and stoul stops at the CR after the digits. A
      // request without the header counts as having no body.
      if (at != std::string::npos) length = std::stoul(request.head.substr(at + 16));
      pending.erase(0, headEnd + 4);
      while (pending.size() < length) {
        const long long n = test::recvRaw(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = pending.substr(0, length);
      pending.erase(0, length);
      {
        // Recorded before the handler runs, so once a client has its answer, or sees the
        // connection close on it, requests() already holds the request.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      // Called without the lock, so handlers of different connections can run at the same time.
      const std::optional<std::string> response = handler_(request);
      if (!response) {
        std::unique_lock lock(mutex_);
        // Holds the connection open and silent until the server is destroyed. Returning a closed
        // connection instead would show the client a lost connection, not a slow server.
        stopped_.wait(lock, [this] { return stopping_; });
        return;
      }
      if (response->empty() || test::sendRaw(fd, response->data(), response->size()) < 0 ||
          closeAfterEachAnswer_) {
        // Only shut down, not closed: connections_ still holds this socket and the destructor will
        // shut down and close it. The count goes up afterwards, so whoever sees it knows the
        // shutdown has been done.
        test::shutdownRaw(fd);
        ++closed_;
        return;
      }
    }
  }

  Handler handler_;
  RawSocket listener_ = test::kNoSocket;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;  // guards stopping_, connections_, workers_ and requests_
  std::condition_variable stopped_;
  bool stopping_ = false;
  // This flag and closed_ are atomic because they are used outside mutex_.
  std::atomic<bool> closeAfterEachAnswer_{false};
  std::atomic<int> closed_{0};
  std::vector<RawSocket> connections_;
  std::vector<std::thread> workers_;
  std::vector<Request> requests_;
};

TestServer::Handler echoOk() {
  return [](const TestServer::Request&) { return TestServer::answer(200, R"({"ok":true})"); };
}

// The request's header lines, without the request line.
std::vector<std::string> headerLines(const std::string& head) {
  std::vector<std::string> lines;
  // Starts after the request line; the loop then takes each piece that ends in CRLF.
  std::size_t start = head.find("\r\n") + 2;
  for (std::size_t end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(head.substr(start, end - start));
  return lines;
}

TEST(BeastHttpClient, PostSendsExactlyTheGivenHeadersAndBody) {
  TestServer server(echoOk());
  BeastHttpClient client;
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
  // Compared as a whole list, so an added, missing, reordered or respelled header fails. Host and
  // Content-Length are the only lines the caller did not give, and a header with an empty value
  // must still be sent.
  const std::vector<std::string> expected{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                          "accept: */*",
                                          "authorization: key-1",
                                          "content-type: application/json",
                                          "fingerprint: ",
                                          "gacid: undefined",
                                          "Content-Length: " + std::to_string(body.size())};
  EXPECT_EQ(headerLines(requests[0].head), expected);
}

TEST(BeastHttpClient, PostAddsNoAcceptOrContentTypeOfItsOwn) {
  TestServer server(echoOk());
  BeastHttpClient client;
  client.post(server.url("/"), {{"X-Test", "1"}}, "x");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<std::string> expected{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                          "X-Test: 1", "Content-Length: 1"};
  EXPECT_EQ(headerLines(requests[0].head), expected);
}

TEST(BeastHttpClient, KeepAliveReusesOneConnectionAndFreshConnectionsDoNot) {
  struct Case {
    bool fresh;
    int connections;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 3}}) {
    // A new server for each case, so both counts start from zero.
    TestServer server(echoOk());
    BeastHttpClient client(BeastHttpClient::Options{.freshConnections = c.fresh});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.post(server.url("/"), {}, "{}").status, 200);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connectionCount(), c.connections) << "fresh " << c.fresh;
  }
}

TEST(BeastHttpClient, TwoThreadsPostAtOnce) {
  TestServer server(echoOk());
  BeastHttpClient client;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      // The threads only count good answers; the check follows the joins, when ok is final. Two
      // threads with 20 posts each make 40.
      for (int i = 0; i < 20; ++i)
        if (client.post(server.url("/"), {}, "{}").body == R"({"ok":true})") ++ok;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ok, 40);
  // No more than two requests are under way at once, so two connections suffice. One is fine too,
  // when the threads happen not to overlap.
  EXPECT_LE(server.connectionCount(), 2);
}

TEST(BeastHttpClient, ServerThatNeverAnswersHitsTheTimeLimit) {
  TestServer server([](const TestServer::Request&) { return std::nullopt; });
  // The limit is far below the 5 seconds checked at the end, so a slow machine still passes while
  // a client that ignores the limit does not.
  BeastHttpClient client(BeastHttpClient::Options{.totalTimeout = std::chrono::milliseconds(300)});
  const auto start = std::chrono::steady_clock::now();
  try {
    client.post(server.url("/"), {{"authorization", "key-2"}}, "{}");
    FAIL() << "no failure";
  } catch (const HttpFailure& failure) {
    const std::string what = failure.what();
    EXPECT_NE(what.find("timed out"), std::string::npos) << what;
    // The failure text may end up in a log, so it must not carry header values.
    EXPECT_EQ(what.find("key-2"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(BeastHttpClient, NothingListeningIsAFailure) {
  int port;
  {
    // Started only to learn a port that was free a moment ago; after this block nobody listens on
    // it.
    TestServer closed(echoOk());
    port = closed.port();
  }
  BeastHttpClient client;
  EXPECT_THROW(client.get("http://127.0.0.1:" + std::to_string(port) + "/"), HttpFailure);
}

// An IPv4 address of this computer that is not loopback, or "" when it has none.
std::string ownAddress() {
#ifdef _WIN32
  // The addresses this computer's name stands for.
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  // A failed lookup sets ec and yields no entries, so the function ends with the empty string.
  for (const auto& entry : resolver.resolve(boost::asio::ip::host_name(), "", ec)) {
    const auto address = entry.endpoint().address();
    if (address.is_v4() && !address.is_loopback()) return address.to_string();
  }
  return "";
#else
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* item = list; item != nullptr && found.empty(); item = item->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before the family is
    // read.
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
#endif
}

// Takes the port by reference because the handler must exist before the server that picks the
// port. The caller's variable has to outlive the server and be set before the first request. /old
// redirects within the server, GET /away to this computer's other address, and anything else gets
// the final page.
TestServer::Handler redirects(int& port) {
  return [&port](const TestServer::Request& request) -> std::optional<std::string> {
    // The space after the path marks its end, so a longer path such as /older does not match.
    if (request.head.rfind("GET /old ", 0) == 0 || request.head.rfind("POST /old ", 0) == 0)
      return TestServer::answer(302, "", "Location: /new\r\n");
    if (request.head.rfind("GET /away ", 0) == 0)
      return TestServer::answer(
          302, "", "Location: http://" + ownAddress() + ":" + std::to_string(port) + "/new\r\n");
    return TestServer::answer(200, "moved here");
  };
}

TEST(BeastHttpClient, GetFollowsRedirectsAndPostDoesNot) {
  int port = 0;
  TestServer server(redirects(port));
  port = server.port();
  BeastHttpClient client;
  const HttpResponse got = client.get(server.url("/old"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "moved here");
  // The POST gets the 302 itself as its answer, not the page behind it.
  EXPECT_EQ(client.post(server.url("/old"), {}, "{}").status, 302);
}

TEST(BeastHttpClient, PlainHttpToAnotherHostIsRefused) {
  BeastHttpClient client;
  EXPECT_THROW(client.get("http://example.com/"), HttpFailure);
  // An address from a private network range counts as another host just as a public name does.
  EXPECT_THROW(client.post("http://10.1.2.3:8080/", {}, "{}"), HttpFailure);
}

TEST(BeastHttpClient, PlainHttpRedirectToAnAddressThatIsNotLoopbackIsRefused) {
  if (ownAddress().empty()) GTEST_SKIP() << "this computer has no IPv4 address besides loopback";
  int port = 0;
  TestServer server(redirects(port), /*allInterfaces=*/true);
  port = server.port();
  BeastHttpClient client;
  // The server is reachable at that address, so only the loopback rule can stop the request.
  EXPECT_THROW(client.get(server.url("/away")), HttpFailure);
  // The one request is /away itself; a second would mean the redirect had been followed.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(BeastHttpClient, HeaderWithALineBreakIsRefusedWithoutShowingIt) {
  TestServer server(echoOk());
  BeastHttpClient client;
  try {
    // Sent as it stands, the value would end its own line and start a second header, X-Evil.
    client.post(server.url("/"), {{"authorization", "key-3\r\nX-Evil: 1"}}, "{}");
    FAIL() << "no failure";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(std::string(failure.what()).find("key-3"), std::string::npos);
  }
  // The refusal has to come before the request goes out, not after it.
  EXPECT_TRUE(server.requests().empty());
}

TEST(BeastHttpClient, AnswersFramedEveryWayAreReadWhole) {
  struct Case {
    const char* name;
    std::string answer;
    bool closes;
  };
  // The same 11 characters framed three ways. The chunked answer carries 5 ("hello"), then 6 ("
  // world"), then the closing 0; the last has no length at all, so only the end of the connection
  // ends the body.
  const Case cases[] = {
      {"length", TestServer::answer(200, "hello world"), false},
      {"chunked",
       "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       false},
      {"until the connection closes", "HTTP/1.1 200 X\r\nConnection: close\r\n\r\nhello world",
       true},
  };
  for (const Case& c : cases) {
    TestServer server([&](const TestServer::Request&) { return c.answer; });
    if (c.closes) server.closeAfterEachAnswer();
    BeastHttpClient client;
    // The second request shows that the first answer was read to its exact end: leftover bytes
    // would spoil the next answer on a kept connection.
    for (int i = 0; i < 2; ++i) {
      const HttpResponse got = client.get(server.url("/"));
      EXPECT_EQ(got.status, 200) << c.name;
      EXPECT_EQ(got.body, "hello world") << c.name;
    }
    EXPECT_EQ(server.connectionCount(), c.closes ? 2 : 1) << c.name;
  }
}

TEST(BeastHttpClient, AKeptConnectionTheServerClosedIsNotUsed) {
  TestServer server(echoOk());
  server.closeAfterEachAnswer();
  BeastHttpClient client;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.post(server.url("/"), {}, "{}").status, 200);
    // The close has reached this side before the next request, as an idle server's would.
    test::eventually([&] { return server.closedCount() > i; }, std::chrono::seconds(5));
  }
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connectionCount(), 3);
}

// The server reads the second request on the kept connection and closes it unanswered: it may
// have acted on it. A GET is asked again on a new connection; a POST (a chat post, a transfer) is
// a failure, never sent twice.
TEST(BeastHttpClient, ARequestLostOnAKeptConnectionIsRepeatedOnlyWhenItIsAGet) {
  for (const bool isGet : {true, false}) {
    std::atomic<int> seen{0};
    TestServer server([&](const TestServer::Request&) -> std::optional<std::string> {
      // Picks out the second request: seen is 0 for the first, 1 for the one dropped, and 2 or
      // more afterwards, which are answered again.
      return seen++ == 1 ? "" : TestServer::answer(200, "ok");
    });
    BeastHttpClient client;
    auto ask = [&] {
      return isGet ? client.get(server.url("/")) : client.post(server.url("/"), {}, "{}");
    };
    EXPECT_EQ(ask().body, "ok");
    if (isGet) {
      EXPECT_EQ(ask().body, "ok");
      // The answered request, the dropped one and its repeat.
      EXPECT_EQ(server.requests().size(), 3u);
    } else {
      EXPECT_THROW(ask(), HttpFailure);
      EXPECT_EQ(server.requests().size(), 2u);
      EXPECT_EQ(ask().body, "ok");  // on a new connection
    }
    EXPECT_EQ(server.connectionCount(), 2) << (isGet ? "GET" : "POST");
  }
}

TEST(BeastHttpClient, ANewConnectionClosedUnansweredIsAFailureNotARepeat) {
  TestServer server([](const TestServer::Request&) -> std::optional<std::string> { return ""; });
  BeastHttpClient client;
  EXPECT_THROW(client.post(server.url("/"), {}, "{}"), HttpFailure);
  // One request in all: the client reported the failure and did not post again.
  EXPECT_EQ(server.requests().size(), 1u);
}

// HTTP/1.1 over TLS on 127.0.0.1 with Beast: answers every request on a connection with the
// request's target, and counts connections.
class TlsHttpServer {
 public:
  // listener_ is ready before the thread starts, so a client can connect as soon as the
  // constructor returns.
  explicit TlsHttpServer(const Credentials& credentials) : listener_(credentials) {
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsHttpServer() {
    // A connection of its own wakes the blocked accept on every system (shutting the listening
    // socket down wakes it on Linux only, and Windows keeps waiting); a client still connected
    // must have gone first, as it does when it was made after the server.
    stopping_ = true;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket wake(io);
    boost::system::error_code ec;
    wake.connect({boost::asio::ip::make_address_v4("127.0.0.1"),
                  static_cast<unsigned short>(listener_.port)},
                 ec);
    // Set before the wake-up connection was made, stopping_ makes serve() return on it. A failed
    // connect only fills ec.
    thread_.join();
  }
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(listener_.port) + path;
  }
  int connections() const { return connections_; }

 private:
  // Serves one connection at a time and returns to accept when that one ends, so a second client
  // waits until the first has gone.
  void serve() {
    namespace http = boost::beast::http;
    for (;;) {
      boost::asio::ip::tcp::socket socket(listener_.io);
      boost::system::error_code ec;
      listener_.acceptor.accept(socket, ec);
      // Checked before counting, so the destructor's own connection never shows in connections().
      if (ec || stopping_) return;
      ++connections_;
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket),
                                                                    listener_.tls);
      // A failed handshake, as when the client rejects the certificate, leaves ec set; the loop
      // below is skipped and the next connection accepted.
      stream.handshake(boost::asio::ssl::stream_base::server, ec);
      // Kept for the whole connection, because a read may take in bytes that belong to the next
      // request.
      boost::beast::flat_buffer buffer;
      while (!ec) {
        http::request<http::string_body> request;
        http::read(stream, buffer, request, ec);
        if (ec) break;
        http::response<http::string_body> answer(http::status::ok, 11);
        answer.body() = "secure " + std::string(request.target());
        // Sets Content-Length from the body, so the client can find the end of the answer and keep
        // the connection.
        answer.prepare_payload();
        http::write(stream, answer, ec);
      }
    }
  }

  LoopbackTlsListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(BeastHttpClient, HttpsChecksTheCertificateAgainstTheHostItAsked) {
  struct Case {
    const char* certificateFor;
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"IP:127.0.0.1", "127.0.0.1", true},       {"DNS:localhost", "localhost", true},
      {"DNS:other.example", "127.0.0.1", false}, {"DNS:other.example", "localhost", false},
      {"IP:127.0.0.2", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    const Credentials credentials = makeCertificate(c.certificateFor);
    // Accepted and refused cases trust the presented certificate alike, so a refusal comes from
    // the name it was made for.
    TrustOnly trust(credentials.certPem);
    TlsHttpServer server(credentials);
    BeastHttpClient client;
    const std::string where = std::string(c.certificateFor) + " asked as " + c.host;
    if (c.accepted) {
      // Kept alive over TLS too: both answers come on one connection.
      EXPECT_EQ(client.get(server.url(c.host, "/a")).body, "secure /a") << where;
      EXPECT_EQ(client.post(server.url(c.host, "/b"), {}, "{}").body, "secure /b") << where;
      EXPECT_EQ(server.connections(), 1) << where;
      continue;
    }
    try {
      client.get(server.url(c.host, "/a"));
      ADD_FAILURE() << "accepted a certificate for another name: " << where;
    } catch (const HttpFailure& failure) {
      // The text is checked so that some other failure, such as a refused connection, cannot pass
      // for a certificate check.
      EXPECT_NE(std::string(failure.what()).find("certificate verify failed"), std::string::npos)
          << failure.what();
    }
  }
}

TEST(BeastHttpClient, AnUntrustedCertificateIsRefused) {
  // Both are made for the same, matching address, so the name cannot be the reason for the
  // refusal.
  const Credentials trusted = makeCertificate("IP:127.0.0.1");
  const Credentials presented = makeCertificate("IP:127.0.0.1");
  TrustOnly trust(trusted.certPem);
  TlsHttpServer server(presented);
  BeastHttpClient client;
  EXPECT_THROW(client.get(server.url("127.0.0.1", "/")), HttpFailure);
}

}  // namespace
}  // namespace sk
