/*
 * Drives one WebSocket connection from the calling thread, with no thread of its own. The
 * constructor connects and leaves a read pending; each finished read queues its frame and starts
 * the next. Frames are taken in only while runUntil runs the io_context, so send, receive and
 * waitClosed all fill the same queue as they wait.
 */
#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <stdexcept>

#include "harness.h"

namespace sk::e2e {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

FeedClient::FeedClient(int port) : ws_(ioc_) {
  ws_.next_layer().connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
  ws_.text(true);
  readNext();
}

void FeedClient::readNext() {
  ws_.async_read(buffer_, [this](boost::system::error_code ec, size_t) {
    if (ec) {
      closed_ = true;
      return;
    }
    inbox_.push_back(boost::beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    readNext();
  });
}

bool FeedClient::runUntil(std::chrono::steady_clock::time_point deadline,
                          const std::function<bool()>& done) {
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // An io_context that ran out of work stays stopped and would run nothing until restarted.
    if (ioc_.stopped()) ioc_.restart();
    // No handler ran and the context stopped, so nothing is pending, as after a read error.
    // Waiting longer could not change the outcome.
    if (ioc_.run_one_for(deadline - now) == 0 && ioc_.stopped() && !done()) return false;
  }
  return true;
}

void FeedClient::send(const std::string& text) {
  bool written = false;
  boost::system::error_code result;
  ws_.async_write(asio::buffer(text), [&](boost::system::error_code ec, size_t) {
    result = ec;
    written = true;
  });
  runUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10), [&] { return written; });
  if (!written || result) throw std::runtime_error("feed client could not send");
}

std::optional<std::string> FeedClient::receive(Millis timeout) {
  // Frames queued before a close are still handed out, one per call; nullopt comes once the queue
  // is empty.
  runUntil(std::chrono::steady_clock::now() + timeout, [&] { return !inbox_.empty() || closed_; });
  if (inbox_.empty()) return std::nullopt;
  std::string next = std::move(inbox_.front());
  inbox_.pop_front();
  return next;
}

std::optional<std::string> FeedClient::receiveData(Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    // One deadline covers all skipped keep-alives. At zero time left, receive still returns a
    // frame that is already queued.
    auto frame = receive(std::max(left, Millis(0)));
    if (!frame) return std::nullopt;
    if (*frame != R"({"type":"ka"})") return frame;
  }
}

bool FeedClient::waitClosed(Millis timeout) {
  return runUntil(std::chrono::steady_clock::now() + timeout, [&] { return closed_; });
}

void FeedClient::subscribe(Sim& sim, const std::string& streamer) {
  static std::atomic<int> serial{0};
  // A query text of its own, so that this start frame is told apart in the simulator's state.
  const std::string start = json{
      {"id", "1"},
      {"type", "start"},
      {"payload",
       {{"variables", {{"streamer", streamer}}},
        {"extensions", json::object()},
        {"operationName", "StreamMessageSubscription"},
        {"query", "subscription StreamMessageSubscription { } # " + std::to_string(++serial) +
                      "\n"}}}}.dump();
  send(R"({"type": "connection_init", "payload": {}})");
  send(start);
  auto ack = receive(kRunWait);
  if (!ack || *ack != R"({"type":"connection_ack"})")
    throw std::runtime_error("feed client got no connection_ack");
  // The ack alone does not prove that the start frame was handled, so the simulator's state is
  // polled until it shows this exact text.
  if (!eventually([&] { return sim.state()["startFrame"] == start; }))
    throw std::runtime_error("the simulator did not take the start frame");
}

}  // namespace sk::e2e
