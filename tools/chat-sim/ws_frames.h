// The WebSocket wire format, written out by hand so that the feed can pre-encode and batch frames.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

enum WsOpcode : std::uint8_t {
  kWsContinuation = 0x0,
  kWsText = 0x1,
  kWsBinary = 0x2,
  kWsClose = 0x8,
  kWsPing = 0x9,
  kWsPong = 0xA,
};

// A complete, unmasked (server to client) frame with FIN set.
std::string encodeServerFrame(WsOpcode opcode, std::string_view payload);
void appendServerFrame(std::string& out, WsOpcode opcode, std::string_view payload);

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string websocketAcceptKey(std::string_view clientKey);

struct WsMessage {
  WsOpcode opcode = kWsText;
  std::string payload;
};

// Reads client frames (which must be masked), reassembling fragmented messages. Control frames
// are returned as they arrive, even between the fragments of a message.
class WsReader {
 public:
  explicit WsReader(std::string alreadyRead = {}) : buf_(std::move(alreadyRead)) {}
  // False at end of stream, on a socket error or on a protocol violation (see error()).
  bool next(boost::asio::ip::tcp::socket& socket, WsMessage& out);
  const std::string& error() const { return error_; }

 private:
  bool fill(boost::asio::ip::tcp::socket& socket, size_t need);
  std::string buf_;
  size_t pos_ = 0;
  std::string partial_;
  WsOpcode partialOpcode_ = kWsText;
  bool inFragment_ = false;
  std::string error_;
};

}  // namespace sim
