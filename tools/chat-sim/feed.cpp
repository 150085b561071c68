/*
 * Runs the WebSocket side of the feed: it answers upgrades, speaks the subscription protocol and
 * sends frames to subscribed clients. serve keeps its calling thread for the whole life of a
 * connection and reads from it, while deliveries, floods and keep-alives write from other threads
 * through a snapshot of the connection list. In a connection, writeMu_ keeps frames whole and
 * lifeMu_ guards the shutdown and closing of the socket; where both are needed, writeMu_ is taken
 * first. The hub's mu_ guards the list and the recorded frames, and is not held while a client is
 * written to.
 */
#include "feed.h"

#include <boost/asio/write.hpp>
#include <thread>

#include "ws_frames.h"

namespace sim {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {
// Bounds one write in sendData, unless a single frame is larger than this.
constexpr size_t kBatchBytes = 256 * 1024;
}

FeedConnection::FeedConnection(tcp::socket socket, long long id)
    : socket_(std::move(socket)), id_(id) {}

// Encodes before taking the lock, so the lock covers only the write. Frames sent this way don't
// count towards the closeAfter limit.
bool FeedConnection::sendFrame(unsigned char opcode, std::string_view payload) {
  const std::string frame = encodeServerFrame(static_cast<WsOpcode>(opcode), payload);
  std::lock_guard lock(writeMu_);
  return writeLocked(frame.data(), frame.size());
}

bool FeedConnection::sendText(std::string_view text) {
  return sendFrame(kWsText, text);
}
bool FeedConnection::sendPong(std::string_view payload) {
  return sendFrame(kWsPong, payload);
}

// The caller holds writeMu_. The first failed write marks the connection dead, so later sends
// return at once, and shuts the socket down, which also ends a read that is waiting in serve.
bool FeedConnection::writeLocked(const char* data, size_t size) {
  if (dead_) return false;
  boost::system::error_code ec;
  boost::asio::write(socket_, boost::asio::buffer(data, size), ec);
  if (ec) {
    dead_ = true;
    shutdownSocket();
    return false;
  }
  return true;
}

// Sends an already encoded frame count times and returns how many copies were written. Copies are
// joined to save system calls: a 200-byte frame gives 262144 / 200 = 1310 per batch, so 3000
// copies go out as 1310, 1310 and 380.
long long FeedConnection::sendData(const std::string& frame, long long count,
                                   long long closeAfter) {
  // An empty frame would make the division below divide by zero.
  if (count <= 0 || frame.empty()) return 0;
  const long long perBatch =
      std::min<long long>(count, std::max<long long>(1, kBatchBytes / frame.size()));
  std::string batch;
  batch.reserve(static_cast<size_t>(perBatch) * frame.size());
  for (long long i = 0; i < perBatch; ++i) batch += frame;

  long long sent = 0;
  while (sent < count) {
    // The lock is taken per batch so that keep-alives and other deliveries interleave.
    std::lock_guard lock(writeMu_);
    if (dead_) break;
    long long n = std::min(perBatch, count - sent);
    // The limit counts data frames since the connection opened, not per call. With closeAfter 10
    // and 8 frames already sent, a call for 5 writes 2, closes with 1001 and returns 2. If the
    // limit was lowered below the number already sent, n is negative and only the close happens.
    // Zero or less means no limit.
    if (closeAfter > 0) n = std::min(n, closeAfter - dataFrames_);
    if (n > 0) {
      // The batch is made of whole equal frames, so a prefix of n times the frame size is n
      // complete frames.
      if (!writeLocked(batch.data(), static_cast<size_t>(n) * frame.size())) break;
      dataFrames_ += n;
      sent += n;
    }
    if (closeAfter > 0 && dataFrames_ >= closeAfter) {
      closeLocked(1001);
      break;
    }
  }
  return sent;
}

void FeedConnection::close(unsigned short code) {
  std::lock_guard lock(writeMu_);
  closeLocked(code);
}

// The caller holds writeMu_. Setting dead_ makes the close frame the last thing written and a
// second close a no-op.
void FeedConnection::closeLocked(unsigned short code) {
  if (dead_) return;
  // The code goes out high byte first: 1001 is 0x03E9, sent as 03 E9.
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  const std::string frame = encodeServerFrame(kWsClose, std::string_view(payload, 2));
  boost::system::error_code ec;
  boost::asio::write(socket_, boost::asio::buffer(frame), ec);
  dead_ = true;
  // Half-close: what was written still reaches the client, whose close ends our read loop.
  std::lock_guard life(lifeMu_);
  if (!released_) socket_.shutdown(tcp::socket::shutdown_send, ec);
}

// Takes only lifeMu_, so it works while another thread sits in a blocked write and holds writeMu_.
void FeedConnection::shutdownSocket() {
  std::lock_guard life(lifeMu_);
  boost::system::error_code ec;
  if (!released_) socket_.shutdown(tcp::socket::shutdown_both, ec);
}

void FeedConnection::abort() {
  shutdownSocket();
}

// The order matters: abort first breaks a blocked write, whose thread then gives up writeMu_;
// waiting for that lock first could hang on a client that has stopped reading. Once released_ is
// set, a late abort from another thread leaves the closed socket alone.
void FeedConnection::release() {
  abort();
  std::lock_guard lock(writeMu_);
  dead_ = true;
  std::lock_guard life(lifeMu_);
  released_ = true;
  boost::system::error_code ec;
  socket_.close(ec);
}

FeedHub::FeedHub(std::string streamer, double kaSeconds,
                 std::function<void(const std::string&)> log)
    : streamer_(std::move(streamer)), kaSeconds_(kaSeconds), log_(std::move(log)) {}

// Refusal has two independent sources, a switch and a deadline. The steady clock keeps the
// deadline unaffected by changes to the system time.
bool FeedHub::refusing() const {
  if (refuse_) return true;
  std::lock_guard lock(mu_);
  return std::chrono::steady_clock::now() < refuseUntil_;
}

// Replaces an earlier deadline, so 0 ends a timed refusal at once.
void FeedHub::refuseFor(std::chrono::milliseconds ms) {
  std::lock_guard lock(mu_);
  refuseUntil_ = std::chrono::steady_clock::now() + ms;
}

void FeedHub::serve(tcp::socket socket, const UpgradeRequest& req, std::string alreadyRead) {
  {
    std::lock_guard lock(mu_);
    auto header = [&](http::field f) -> ojson {
      auto it = req.find(f);
      return it == req.end() ? ojson(nullptr) : ojson(std::string(it->value()));
    };
    // Recorded before the refusal check, so the state shows refused upgrades too. An absent header
    // is null, which keeps it apart from an empty one.
    lastUpgrade_ = ojson{{"target", std::string(req.target())},
                         {"origin", header(http::field::origin)},
                         {"subProtocol", header(http::field::sec_websocket_protocol)}};
  }
  boost::system::error_code ec;
  if (refusing()) {
    ++refused_;
    http::response<http::string_body> res{http::status::service_unavailable, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.set(http::field::connection, "close");
    res.body() = "feed refused by the simulator\n";
    res.prepare_payload();
    http::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    log_("feed: upgrade refused");
    return;
  }
  const std::string key(req[http::field::sec_websocket_key]);
  if (key.empty() || req[http::field::sec_websocket_version] != "13") {
    http::response<http::string_body> res{http::status::bad_request, req.version()};
    res.set(http::field::connection, "close");
    res.body() = "bad WebSocket upgrade\n";
    res.prepare_payload();
    http::write(socket, res, ec);
    return;
  }
  http::response<http::empty_body> res{http::status::switching_protocols, req.version()};
  res.set(http::field::upgrade, "websocket");
  res.set(http::field::connection, "Upgrade");
  res.set(http::field::sec_websocket_accept, websocketAcceptKey(key));
  http::write(socket, res, ec);
  if (ec) return;

  auto conn = std::make_shared<FeedConnection>(std::move(socket), nextId_++);
  {
    // Listed before the first message is read, but deliveries skip the connection until its start
    // frame is accepted.
    std::lock_guard lock(mu_);
    connections_.push_back(conn);
  }
  ++accepted_;
  log_("feed: connection " + std::to_string(conn->id()) + " opened");

  // Bytes that arrived together with the upgrade request may already hold the first frames, so the
  // reader starts with them.
  WsReader reader(std::move(alreadyRead));
  WsMessage m;
  while (reader.next(conn->socket(), m)) {
    if (m.opcode == kWsText) {
      handleText(*conn, m.payload);
    } else if (m.opcode == kWsPing) {
      conn->sendPong(m.payload);
    } else if (m.opcode == kWsClose) {
      // The client's close code is echoed, 1000 when it gave none. Bytes 03 E9 give 3 * 256 + 233
      // = 1001. The loop goes on reading after the reply until the reader reports the end.
      unsigned short code = 1000;
      if (m.payload.size() >= 2)
        code = static_cast<unsigned short>((static_cast<unsigned char>(m.payload[0]) << 8) |
                                           static_cast<unsigned char>(m.payload[1]));
      conn->close(code);
    }
  }
  if (!reader.error().empty())
    log_("feed: connection " + std::to_string(conn->id()) +
         " broke the protocol: " + reader.error());
  // Off the list first, so that new snapshots leave it out. A thread with an older snapshot still
  // owns a share of the object and finds it dead after release.
  remove(conn);
  conn->release();
  log_("feed: connection " + std::to_string(conn->id()) + " closed");
}

void FeedHub::handleText(FeedConnection& c, const std::string& text) {
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    log_("feed: unreadable client frame: " + text);
    return;
  }
  const std::string type = msg.value("type", "");
  if (type == "connection_init") {
    {
      std::lock_guard lock(mu_);
      initFrame_ = text;
    }
    c.setAcked();
    c.sendText(R"({"type":"connection_ack"})");
    c.sendText(R"({"type":"ka"})");
  } else if (type == "start") {
    std::vector<std::string> problems;
    // Kept as JSON so that the number 1 and a missing id both differ from the string "1".
    const json id = msg.value("id", json());
    const json payload = msg.value("payload", json::object());
    if (!c.acked()) problems.push_back("start before connection_init");
    if (id != "1") problems.push_back("start id is not \"1\"");
    if (!payload.is_object()) {
      problems.push_back("start payload is not an object");
    } else {
      const json vars = payload.value("variables", json());
      // The object test must come first, because value() throws on anything that is not an object.
      if (!vars.is_object() || vars.value("streamer", json()) != streamer_)
        problems.push_back("payload.variables.streamer is not \"" + streamer_ + "\"");
      if (payload.value("operationName", json()) != "StreamMessageSubscription")
        problems.push_back("payload.operationName is not \"StreamMessageSubscription\"");
      if (!payload.value("query", json()).is_string())
        problems.push_back("payload.query is missing");
    }
    // Subscribed, or told the refusal, before the frame shows in the state: a client that sees
    // its start frame there can count on deliveries, one that sees the refusal counted can count
    // on the error frame having gone out.
    if (problems.empty()) {
      c.setSubscribed(true);
    } else {
      // The client is told only the first problem; the whole list goes into startProblems_ for the
      // state.
      ojson err{{"id", id}, {"type", "error"}, {"payload", {{"message", problems.front()}}}};
      c.sendText(err.dump());
    }
    {
      std::lock_guard lock(mu_);
      startFrame_ = text;
      startProblems_ = problems;
    }
    if (problems.empty()) {
      log_("feed: connection " + std::to_string(c.id()) + " subscribed");
    } else {
      ++subscriptionsRefused_;
      log_("feed: subscription refused: " + problems.front());
    }
  } else if (type == "stop") {
    // The connection stays open and acknowledged, so the client may send another start.
    c.setSubscribed(false);
    c.sendText(ojson{{"id", msg.value("id", json())}, {"type", "complete"}}.dump());
  } else if (type == "connection_terminate") {
    c.close(1000);
  } else {
    log_("feed: client frame of unknown type: " + text);
  }
}

// Copying the shared pointers lets callers send without mu_, so a slow client doesn't block
// upgrades, and keeps each connection alive if it is removed meanwhile.
std::vector<std::shared_ptr<FeedConnection>> FeedHub::snapshot() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void FeedHub::remove(const std::shared_ptr<FeedConnection>& c) {
  std::lock_guard lock(mu_);
  std::erase(connections_, c);
}

// Returns the number of connections written to; one that is dead or has used up its frame limit
// adds 0.
int FeedHub::deliver(const std::string& frameText) {
  const std::string frame = encodeServerFrame(kWsText, frameText);
  int delivered = 0;
  for (auto& c : snapshot()) {
    if (!c->subscribed()) continue;
    long long n = c->sendData(frame, 1, closeAfterFrames_);
    framesSent_ += n;
    delivered += static_cast<int>(n);
  }
  return delivered;
}

// The count is per connection, served one after another: 1000 frames to 2 subscribers make sent
// 2000, if neither drops out.
FloodResult FeedHub::flood(const std::string& frameText, long long count) {
  const std::string frame = encodeServerFrame(kWsText, frameText);
  FloodResult r;
  const auto start = std::chrono::steady_clock::now();
  for (auto& c : snapshot()) {
    if (!c->subscribed()) continue;
    ++r.connections;
    r.sent += c->sendData(frame, count, closeAfterFrames_);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  framesSent_ += r.sent;
  return r;
}

// Neighbouring frames differ, so each goes out in its own write instead of a batch. Every
// connection starts at the first text: with 3 texts, turn 4 takes index 1.
FloodResult FeedHub::floodInTurn(const std::vector<std::string>& frameTexts, long long count) {
  std::vector<std::string> frames;
  for (const std::string& text : frameTexts) frames.push_back(encodeServerFrame(kWsText, text));
  FloodResult r;
  if (frames.empty()) return r;
  const auto start = std::chrono::steady_clock::now();
  for (auto& c : snapshot()) {
    if (!c->subscribed()) continue;
    ++r.connections;
    for (long long i = 0; i < count; ++i) {
      const long long sent =
          c->sendData(frames[static_cast<std::size_t>(i) % frames.size()], 1, closeAfterFrames_);
      // Nothing sent means that this connection is dead or has reached its limit; the flood goes
      // on with the next one.
      if (sent == 0) break;
      r.sent += sent;
    }
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  framesSent_ += r.sent;
  return r;
}

// Cuts the sockets without a close frame. Each connection leaves the list when its own serve loop
// ends.
void FeedHub::dropAll() {
  for (auto& c : snapshot()) c->abort();
}

// Does not return, so it needs a thread of its own. Clients get keep-alives from connection_init
// on, subscribed or not.
void FeedHub::keepAliveLoop() {
  const auto period = std::chrono::duration<double>(kaSeconds_);
  for (;;) {
    std::this_thread::sleep_for(period);
    for (auto& c : snapshot())
      if (c->acked()) c->sendText(R"({"type":"ka"})");
  }
}

ojson FeedHub::faultState() const {
  std::lock_guard lock(mu_);
  // Negative once the deadline has passed, and reported as 0 below.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        refuseUntil_ - std::chrono::steady_clock::now())
                        .count();
  return ojson{{"closeAfterFrames", closeAfterFrames_.load()},
               {"refuseConnections", refuse_.load()},
               {"refuseForMs", left > 0 ? left : 0}};
}

ojson FeedHub::state() const {
  // snapshot() takes mu_ itself, so it has to finish before the lock below.
  const auto conns = snapshot();
  long long subscribed = 0;
  for (auto& c : conns) subscribed += c->subscribed() ? 1 : 0;
  std::lock_guard lock(mu_);
  return ojson{{"connectionsAccepted", accepted_.load()},
               {"connectionsRefused", refused_.load()},
               {"openConnections", conns.size()},
               {"subscribed", subscribed},
               {"subscriptionsRefused", subscriptionsRefused_.load()},
               {"initFrame", initFrame_},
               {"startFrame", startFrame_},
               {"startProblems", startProblems_},
               {"lastUpgrade", lastUpgrade_},
               {"framesSent", framesSent_.load()}};
}

}  // namespace sim
