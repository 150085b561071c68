/*
 * Tests the chat feed over real loopback sockets: connecting, receiving lines, answering pings and
 * failing. Two servers play the service. One is written by hand on a raw socket and lets a test
 * choose the bytes and their timing; the other runs Beast over TLS on its own thread. The feed's
 * calls block until the server acts, so with the raw server a test often runs connect or receive
 * on a second thread while its own thread plays the service. Failures are told apart by the text
 * of FeedFailure.
 */
#include "providers/dlive/websocket_feed.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "support/deadline.h"
#include "support/raw_sockets.h"
#include "support/test_certificates.h"
#include "util/errors.h"

namespace sk {
namespace {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Both arguments go into the JSON as they are, so they must need no escaping. The message id is a1
// in each frame, and tests that send several still expect each one delivered, so the feed may not
// drop repeats by id.
std::string chatFrame(const std::string& sender, const std::string& content) {
  return R"({"type":"data","id":"1","payload":{"data":{"streamMessageReceived":[{"type":"Message","id":"a1","content":")" +
         content + R"(","sender":{"displayname":")" + sender + R"("}}]}}})";
}

// A server frame (unmasked).
std::string serverFrame(unsigned opcode, bool fin, const std::string& payload) {
  // The top bit marks the last fragment and the low four bits hold the opcode: a whole text frame
  // starts with 0x81, an unfinished one with 0x01, and the continuation that ends it with 0x80.
  std::string out(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::uint64_t length = payload.size();
  // Up to 125 the length fits in the second byte. Above that, 126 announces two length bytes and
  // 127 eight, high byte first: 300 is sent as 126, 0x01, 0x2C. The mask bit stays clear because
  // servers do not mask.
  if (length < 126) {
    out += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  }
  return out + payload;
}

std::string textFrame(const std::string& payload) {
  return serverFrame(1, true, payload);
}

using test::RawSocket;

// One receive may return fewer bytes than asked for, so this loops until the count is met. A
// closed connection, an error or a timeout gives false. A size of zero succeeds without touching
// the socket, which an empty pong needs.
bool readExactly(RawSocket fd, char* data, std::size_t size) {
  while (size > 0) {
    const long long got = test::recvRaw(fd, data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// A WebSocket server on 127.0.0.1 written against the socket, so that a test decides every byte
// the feed receives and when: the upgrade answer, frames cut anywhere, pings, silence, close.
class ScriptedServer {
 public:
  struct ClientFrame {
    unsigned opcode;
    std::string payload;
  };

  ScriptedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    test::AddressLength length = sizeof address;
    // The port is left at zero, so the system picks a free one and getsockname reads it back. That
    // call has to follow bind, and `length` is both its input and its output.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("test server could not listen");
    port_ = ntohs(address.sin_port);
  }
  ~ScriptedServer() {
    if (test::validRaw(client_)) test::closeRaw(client_);
    test::closeRaw(listener_);
  }

  int port() const { return port_; }

  // Accepts the feed's connection and answers its upgrade request, with `extra` in the same
  // write; then reads the connection_init and start frames.
  void acceptAndUpgrade(const std::string& extra = "") {
    client_ = ::accept(listener_, nullptr, nullptr);
    ASSERT_TRUE(test::validRaw(client_));
    std::string request;
    char c;
    // Reading one byte at a time stops exactly at the blank line. A larger read could swallow the
    // start of the frames that readFrame expects next.
    while (request.find("\r\n\r\n") == std::string::npos && test::recvRaw(client_, &c, 1) == 1)
      request += c;
    const std::string keyName = "Sec-WebSocket-Key: ";
    const auto at = request.find(keyName);
    ASSERT_NE(at, std::string::npos) << request;
    const std::string key =
        request.substr(at + keyName.size(), request.find("\r\n", at) - at - keyName.size());
    // Joining `extra` to the answer in one send lets a chat frame reach the feed together with the
    // upgrade, before the feed has subscribed.
    send(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        acceptKey(key) + "\r\n\r\n" + extra);
    // The order is fixed: connection_init comes first, then start. Taking both off the socket here
    // means that a later readFrame sees pings and pongs, not the subscription.
    auto init = readFrame();
    auto start = readFrame();
    ASSERT_TRUE(init && start);
    EXPECT_NE(init->payload.find("connection_init"), std::string::npos);
    EXPECT_NE(start->payload.find("\"start\""), std::string::npos);
  }

  // Repeats after a partial write. A failed write returns quietly, and the test then notices
  // through the line or pong that does not come.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const long long put = test::sendRaw(client_, bytes.data(), bytes.size());
      if (put <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

  // The client's next frame, unmasked; nullopt when none comes within `limit`.
  std::optional<ClientFrame> readFrame(Millis limit = 5000ms) {
#ifdef _WIN32
    // Windows takes this timeout as a count of milliseconds, where POSIX takes a timeval.
    const DWORD tv = static_cast<DWORD>(limit.count());
    ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tv), sizeof tv);
#else
    // A limit of 1500 ms becomes 1 s and 500000 us. The limit holds for each receive call, not for
    // the frame as a whole.
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
    unsigned char head[2];
    if (!readExactly(client_, reinterpret_cast<char*>(head), 2)) return std::nullopt;
    // The top bit of the second byte is the mask flag, so the low seven bits are kept as the
    // length or as the marker 126 or 127.
    std::uint64_t length = head[1] & 0x7F;
    if (length >= 126) {
      unsigned char ext[8];
      const std::size_t n = length == 126 ? 2 : 8;
      if (!readExactly(client_, reinterpret_cast<char*>(ext), n)) return std::nullopt;
      length = 0;
      // Builds the length from the high byte down: 0x01 then 0x2C gives 1 * 256 + 44 = 300.
      for (std::size_t i = 0; i < n; ++i) length = (length << 8) | ext[i];
    }
    // A WebSocket client has to mask its frames, so four mask bytes are read without looking at
    // the flag. They come after any extended length and before the payload.
    char mask[4];
    if (!readExactly(client_, mask, 4)) return std::nullopt;
    std::string payload(static_cast<std::size_t>(length), '\0');
    if (!readExactly(client_, payload.data(), payload.size())) return std::nullopt;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    return ClientFrame{head[0] & 0x0Fu, payload};
  }

  // Resetting the handle keeps the destructor from closing the same socket a second time.
  void closeConnection() {
    test::closeRaw(client_);
    client_ = test::kNoSocket;
  }

 private:
  // The upgrade answer has to prove that the server read the key: key and the WebSocket standard's
  // fixed string are joined, hashed with SHA-1 and written in base64. The 20-byte digest becomes
  // 28 characters plus a terminating zero, well within the 64-byte buffer.
  static std::string acceptKey(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char encoded[64];
    const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
  }

  RawSocket listener_ = test::kNoSocket;
  RawSocket client_ = test::kNoSocket;
  int port_ = 0;
};

Settings feedSettings(const std::string& endpoint) {
  Settings settings;
  settings.streamerBlockchainUsername = "streamer";
  settings.endpoints.chatStreamEndpoint = endpoint;
  return settings;
}

class FeedOverScriptedServer : public testing::Test {
 protected:
  // connect() does not return until the upgrade is answered, so it runs on another thread while
  // this one answers. get() then waits for it and rethrows a failure into the test.
  void open(const std::string& extra = "", WebSocketChatFeed::Options options = {}) {
    feed_.emplace(settings_, options);
    auto connected = std::async(std::launch::async, [this] { feed_->connect(); });
    server_.acceptAndUpgrade(extra);
    connected.get();
  }
  // A received line gives "(no failure)", so a caller can compare one string in either case.
  // Exceptions other than FeedFailure pass through.
  std::string failureOfNextReceive() {
    try {
      feed_->receive();
    } catch (const FeedFailure& failure) {
      return failure.what();
    }
    return "(no failure)";
  }

  // Declaration order matters: settings_ needs the port of a server that is already listening, and
  // feed_ comes last so that it is destroyed before the server.
  ScriptedServer server_;
  Settings settings_ = feedSettings("ws://127.0.0.1:" + std::to_string(server_.port()) + "/");
  std::optional<WebSocketChatFeed> feed_;
};

TEST_F(FeedOverScriptedServer, DeliversEachMessageWhereverTheNetworkCutsIt) {
  // A frame in the same packet as the upgrade answer.
  open(textFrame(chatFrame("Ann", "one")));
  ASSERT_TRUE(test::eventually([&] { return feed_->hasPending(); }, 3000ms));
  EXPECT_EQ(feed_->receive().text, "one");
  EXPECT_FALSE(feed_->hasPending());

  // Half a frame is not a waiting frame; the rest makes it one.
  const std::string second = textFrame(chatFrame("Bob", "two"));
  // This frame's payload is over 125 bytes, so its header takes four bytes and the first five hold
  // just one byte of JSON. The pause lets them arrive, so that hasPending() is tested on a partial
  // frame and not on an empty socket.
  server_.send(second.substr(0, 5));
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(feed_->hasPending());
  server_.send(second.substr(5));
  ASSERT_TRUE(test::eventually([&] { return feed_->hasPending(); }, 3000ms));
  const ChatEvent bob = feed_->receive();
  EXPECT_EQ(bob.sender, "Bob");
  EXPECT_EQ(bob.text, "two");

  // A message in fragments with the service's ping between them: one line, and a pong.
  const std::string whole = chatFrame("Cy", "three");
  // An unfinished text frame, a ping and a final continuation go out in one write. Control frames
  // may come between fragments, and the feed has to answer this one without breaking the message
  // it is joining.
  server_.send(serverFrame(1, false, whole.substr(0, 20)) + serverFrame(9, true, "hi") +
               serverFrame(0, true, whole.substr(20)));
  EXPECT_EQ(feed_->receive().text, "three");
  const auto pong = server_.readFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 10u);
  EXPECT_EQ(pong->payload, "hi");

  // Dribbled a byte at a time while the feed waits; then several lines in one write.
  std::thread dribble([&] {
    for (char c : textFrame(chatFrame("Di", "four"))) {
      server_.send(std::string(1, c));
      std::this_thread::sleep_for(100us);
    }
  });
  EXPECT_EQ(feed_->receive().text, "four");
  // The thread has to be finished before the next send, which uses the same socket.
  dribble.join();
  // Three frames can land in one read, so what follows the first has to be kept for the next calls
  // and handed out in order.
  server_.send(textFrame(chatFrame("E", "5")) + textFrame(chatFrame("F", "6")) +
               textFrame(chatFrame("G", "7")));
  for (const char* text : {"5", "6", "7"}) EXPECT_EQ(feed_->receive().text, text);
}

// A quiet channel: the service's ping is answered as soon as it is in, with no message after it,
// and the feed still delivers the next line whole.
TEST_F(FeedOverScriptedServer, AnswersAPingAtOnceWhenNoMessageFollows) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // sent 20 ms apart
    std::vector<std::string> pongs;
    std::string rest;  // completes the message the feed then delivers
  };
  const std::string line = chatFrame("Ann", "after the ping");
  const Case cases[] = {
      {"a lone ping", {serverFrame(9, true, "keep me")}, {"keep me"}, textFrame(line)},
      {"a ping with no payload", {serverFrame(9, true, "")}, {""}, textFrame(line)},
      {"a ping cut in two",
       {serverFrame(9, true, "cut").substr(0, 3), serverFrame(9, true, "cut").substr(3)},
       {"cut"},
       textFrame(line)},
      {"two pings in one write",
       {serverFrame(9, true, "first") + serverFrame(9, true, "second")},
       {"first", "second"},
       textFrame(line)},
      {"a ping after a message's first fragment",
       {serverFrame(1, false, line.substr(0, 30)) + serverFrame(9, true, "mid")},
       {"mid"},
       serverFrame(0, true, line.substr(30))},
  };
  // Each case gets its own server and feed, so no leftover bytes or half-built message carry over.
  // The fixture's own server stays idle here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    const Settings settings = feedSettings("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
    // A short idle limit only bounds how long a failing case waits; no case comes near it.
    WebSocketChatFeed feed(settings, {.openTimeout = 2000ms, .idleTimeout = 4000ms});
    auto connected = std::async(std::launch::async, [&] { feed.connect(); });
    server.acceptAndUpgrade();
    connected.get();
    // receive() has to be waiting already when the pings arrive, since the point is that it
    // answers them without returning.
    auto received = std::async(std::launch::async, [&] { return feed.receive(); });
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(20ms);
      server.send(c.writes[i]);
    }
    // The clock starts after the last write, and the 100 ms below cover the pongs of the whole
    // case, both of them where two pings were sent.
    const auto sent = std::chrono::steady_clock::now();
    for (const std::string& payload : c.pongs) {
      const auto pong = server.readFrame(1000ms);
      ASSERT_TRUE(pong) << "no pong";
      EXPECT_EQ(pong->opcode, 10u);
      EXPECT_EQ(pong->payload, payload);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 100ms);
    // A wait of zero only looks at the state: the pings were answered, yet receive() must not have
    // returned for them.
    EXPECT_EQ(received.wait_for(0ms), std::future_status::timeout) << "returned without a line";
    // For the fragment case this is the continuation from byte 30 on. It completes the line only
    // if the feed kept the first 30 bytes while it answered the ping.
    server.send(c.rest);
    ASSERT_EQ(received.wait_for(3000ms), std::future_status::ready);
    const ChatEvent event = received.get();
    EXPECT_EQ(event.sender, "Ann");
    EXPECT_EQ(event.text, "after the ping");
  }
}

TEST_F(FeedOverScriptedServer, PingsASilentServiceAndFailsWhenNoPongComes) {
  open("", {.openTimeout = 2000ms, .idleTimeout = 400ms});
  const auto started = std::chrono::steady_clock::now();
  auto failure = std::async(std::launch::async, [this] { return failureOfNextReceive(); });

  const auto ping = server_.readFrame(2000ms);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, 9u);
  // Shows that the ping comes from silence and is not sent straight after connecting.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  // Opcode 10 with the ping's own payload is a valid answer, and receive() must still be waiting
  // 250 ms later.
  server_.send(serverFrame(10, true, ping->payload));  // the pong keeps the feed open
  EXPECT_EQ(failure.wait_for(250ms), std::future_status::timeout);

  const auto second = server_.readFrame(2000ms);  // not answered
  ASSERT_TRUE(second);
  EXPECT_EQ(second->opcode, 9u);
  ASSERT_EQ(failure.wait_for(2000ms), std::future_status::ready);
  EXPECT_EQ(failure.get(), "The chat feed went silent: no data and no answer to a ping");
}

TEST_F(FeedOverScriptedServer, EndsAsTheServiceEndsIt) {
  struct Ending {
    const char* name;
    std::string bytes;
    bool closeSocket;
    std::string failure;
  };
  // 0x81 is a whole text frame and 0x7F announces an eight-byte length, here 0x01100000 = 17 *
  // 1048576 bytes. The count of 10 is passed because the zero bytes would otherwise end the string
  // early. Three payload bytes follow, so the refusal has to rest on the announced length.
  const std::string oversized = std::string("\x81\x7F\x00\x00\x00\x00\x01\x10\x00\x00", 10);
  // A close payload starts with a two-byte code, high byte first: 0x0F 0xA0 is 15 * 256 + 160 =
  // 4000. The reason text follows it.
  const Ending endings[] = {
      {"close frame", serverFrame(8, true, std::string("\x0F\xA0", 2) + "bye"), false,
       "The chat feed was closed by the service (code 4000, \"bye\")"},
      {"a frame header of 17 MB, long before its payload", oversized + "abc", false,
       "The chat feed sent a frame larger than 16 MB"},
      {"connection closed", "", true, "The chat feed failed: End of file"},
      {"connection closed after a line", textFrame(chatFrame("A", "last")), true,
       "The chat feed failed: End of file"},
  };
  for (const Ending& e : endings) {
    ScriptedServer server;
    const Settings settings = feedSettings("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
    WebSocketChatFeed feed(settings);
    auto connected = std::async(std::launch::async, [&] { feed.connect(); });
    server.acceptAndUpgrade();
    connected.get();
    server.send(e.bytes);
    if (e.closeSocket) server.closeConnection();
    // Here the line and the end of the connection may both be waiting before the first receive().
    // The line has to come out first and the failure on the next call.
    if (e.bytes.find("last") != std::string::npos) {
      EXPECT_EQ(feed.receive().text, "last") << "a line before the end is still delivered";
    }
    std::string failure = "(no failure)";
    try {
      feed.receive();
    } catch (const FeedFailure& f) {
      failure = f.what();
    }
    EXPECT_EQ(failure, e.failure) << e.name;
  }
}

// --- TLS -------------------------------------------------------------------------------------

// A Beast WebSocket server over TLS on loopback that sends `lines` once subscribed.
class TlsServer {
 public:
  // The thread starts in the body, once the listener and the lines it uses exist.
  TlsServer(const Credentials& credentials, std::vector<std::string> lines)
      : listener_(credentials), lines_(std::move(lines)) {
    thread_ = std::thread([this] { serve(); });
  }
  // join() waits for serve(), which stays in its last read until the feed is gone. A test
  // therefore declares its feed after the server, so that the feed is destroyed first.
  ~TlsServer() {
    boost::system::error_code ignored;
    listener_.acceptor.close(ignored);
    thread_.join();
  }
  std::string url() const { return "wss://127.0.0.1:" + std::to_string(listener_.port) + "/"; }

 private:
  // An exception leaving a thread would end the program, so it stops here. Two are expected: the
  // handshake the feed refuses, and the final read when the feed disconnects.
  void serve() {
    namespace websocket = boost::beast::websocket;
    try {
      boost::asio::ip::tcp::socket socket(listener_.io);
      listener_.acceptor.accept(socket);
      websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> ws(
          std::move(socket), listener_.tls);
      ws.next_layer().handshake(boost::asio::ssl::stream_base::server);
      ws.accept();
      boost::beast::flat_buffer buffer;
      ws.read(buffer);  // connection_init
      ws.read(buffer);  // start
      ws.text(true);
      for (const std::string& line : lines_) ws.write(boost::asio::buffer(line));
      // Keeps the connection open while the feed is still reading; returning here would destroy
      // the stream at once.
      ws.read(buffer);  // until the feed goes away
    } catch (const std::exception&) {
    }
  }

  LoopbackTlsListener listener_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

TEST(FeedOverTls, ReadsLinesFromATrustedServer) {
  const Credentials credentials = makeCertificate("IP:127.0.0.1");
  TrustOnly trust(credentials.certPem);
  std::vector<std::string> lines;
  // The numbered names let the loop below check that 200 lines arrive in order, with none lost or
  // repeated. The last line is larger than the 16384 bytes one TLS record can hold, so it takes at
  // least seven.
  for (int i = 0; i < 200; ++i) lines.push_back(chatFrame("V" + std::to_string(i), "line"));
  lines.push_back(chatFrame("Big", std::string(100000, 'x')));  // spans TLS records
  TlsServer server(credentials, lines);
  const Settings settings = feedSettings(server.url());
  WebSocketChatFeed feed(settings);
  feed.connect();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(feed.receive().sender, "V" + std::to_string(i));
  EXPECT_EQ(feed.receive().text->size(), 100000u);
}

TEST(FeedOverTls, RefusesACertificateForAnotherName) {
  const Credentials credentials = makeCertificate("DNS:other.example");
  TrustOnly trust(credentials.certPem);
  TlsServer server(credentials, {});
  const Settings settings = feedSettings(server.url());
  WebSocketChatFeed feed(settings);
  try {
    feed.connect();
    FAIL() << "connected to a server whose certificate names another host";
  } catch (const FeedFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("the TLS handshake failed"), std::string::npos)
        << failure.what();
  }
}

TEST(FeedOverTls, AServerThatNeverAnswersTheHandshakeTimesOut) {
  ScriptedServer server;  // accepts TCP connections (the backlog) and says nothing
  const Settings settings = feedSettings("wss://127.0.0.1:" + std::to_string(server.port()) + "/");
  // The two limits lie far apart, so an end within the 3 s checked below can come from openTimeout
  // and not from idleTimeout. The server does not call accept; the system completes the TCP
  // connection from the backlog, and the wait falls in the TLS handshake.
  WebSocketChatFeed feed(settings, {.openTimeout = 300ms, .idleTimeout = 60000ms});
  const auto started = std::chrono::steady_clock::now();
  try {
    feed.connect();
    FAIL() << "connected without a handshake";
  } catch (const FeedFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("no answer within 300 ms (the TLS handshake)"),
              std::string::npos)
        << failure.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace sk
