/*
 * Encodes server-to-client WebSocket frames, computes the handshake accept key and decodes client
 * frames from a blocking socket. On the read side, next() asks fill() for the bytes it needs,
 * parses at pos_ within buf_, unmasks the payload and either returns it or adds it to partial_.
 * That state lives across calls, so one reader must serve one connection from start to end.
 */
#include "ws_frames.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio/buffer.hpp>

namespace sim {

namespace {
constexpr size_t kMaxMessage = 16 * 1024 * 1024;
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
}  // namespace

void appendServerFrame(std::string& out, WsOpcode opcode, std::string_view payload) {
  out.push_back(static_cast<char>(0x80 | opcode));
  const uint64_t n = payload.size();
  // The length takes the shortest of three forms, high byte first: a 300-byte payload gives 126,
  // 0x01, 0x2C.
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out.append(payload);
}

std::string encodeServerFrame(WsOpcode opcode, std::string_view payload) {
  std::string out;
  // Ten bytes is the largest header: two fixed bytes plus a 64-bit length.
  out.reserve(payload.size() + 10);
  appendServerFrame(out, opcode, payload);
  return out;
}

std::string websocketAcceptKey(std::string_view clientKey) {
  std::string input(clientKey);
  input.append(kWebSocketGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // Base64 turns the 20-byte digest into 28 characters; the extra byte holds the terminating NUL,
  // which the returned length leaves out.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int len = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(len));
}

bool WsReader::fill(boost::asio::ip::tcp::socket& socket, size_t need) {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  while (buf_.size() - pos_ < need) {
    char chunk[16384];
    boost::system::error_code ec;
    size_t got = socket.read_some(boost::asio::buffer(chunk), ec);
    // error_ is left alone here, which lets a caller tell a closed or failed socket from a
    // protocol violation.
    if (ec || got == 0) return false;
    buf_.append(chunk, got);
  }
  return true;
}

bool WsReader::next(boost::asio::ip::tcp::socket& socket, WsMessage& out) {
  for (;;) {
    if (!fill(socket, 2)) return false;
    const auto b0 = static_cast<uint8_t>(buf_[pos_]);
    const auto b1 = static_cast<uint8_t>(buf_[pos_ + 1]);
    const bool fin = b0 & 0x80;
    const auto opcode = static_cast<WsOpcode>(b0 & 0x0F);
    const bool masked = b1 & 0x80;
    uint64_t len = b1 & 0x7F;
    size_t header = 2;
    if (len == 126) header += 2;
    if (len == 127) header += 8;
    if (masked) header += 4;
    if (!fill(socket, header)) return false;
    const auto* h = reinterpret_cast<const uint8_t*>(buf_.data() + pos_);
    if ((b1 & 0x7F) == 126) {
      len = (uint64_t{h[2]} << 8) | h[3];
    } else if ((b1 & 0x7F) == 127) {
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | h[2 + i];
    }
    if (!masked) {
      error_ = "client frame without a mask";
      return false;
    }
    if (b0 & 0x70) {
      error_ = "reserved bits set";
      return false;
    }
    // Checked before the payload is fetched, so a huge declared length neither grows buf_ nor
    // overflows header + len.
    if (len > kMaxMessage) {
      error_ = "frame too large";
      return false;
    }
    // The mask is copied out because the next fill() may reallocate buf_ and leave h dangling.
    uint8_t mask[4];
    for (int i = 0; i < 4; ++i) mask[i] = h[header - 4 + i];
    if (!fill(socket, header + len)) return false;
    std::string payload = buf_.substr(pos_ + header, len);
    for (size_t i = 0; i < payload.size(); ++i)
      payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    pos_ += header + len;

    // Returning here leaves partial_ and inFragment_ untouched, so a ping between two fragments
    // doesn't disturb the message being assembled.
    if (opcode >= kWsClose) {
      if (!fin || len > 125) {
        error_ = "bad control frame";
        return false;
      }
      out.opcode = opcode;
      out.payload = std::move(payload);
      return true;
    }
    if (opcode == kWsContinuation) {
      if (!inFragment_) {
        error_ = "continuation without a message";
        return false;
      }
    } else {
      if (inFragment_) {
        error_ = "new message inside a fragmented one";
        return false;
      }
      if (opcode != kWsText && opcode != kWsBinary) {
        error_ = "unknown opcode";
        return false;
      }
      partialOpcode_ = opcode;
      partial_.clear();
      inFragment_ = true;
    }
    // The limit applies again to the sum, since many small fragments could each pass the per-frame
    // check.
    if (partial_.size() + payload.size() > kMaxMessage) {
      error_ = "message too large";
      return false;
    }
    partial_ += payload;
    if (fin) {
      inFragment_ = false;
      out.opcode = partialOpcode_;
      out.payload = std::move(partial_);
      partial_.clear();
      return true;
    }
  }
}

}  // namespace sim
