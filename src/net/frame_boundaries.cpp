/*
 * Counts finished WebSocket messages and pings in a byte stream that may be cut at any point. scan
 * first passes the HTTP answer, then alternates between gathering a frame header byte by byte and
 * skipping its payload by count. The position lives in the members, so every chunk must be given
 * once and in order.
 */
#include "net/frame_boundaries.h"

#include <algorithm>

namespace sk {
namespace {

constexpr unsigned kClose = 0x8;
constexpr unsigned kPing = 0x9;

bool isControl(unsigned opcode) {
  return (opcode & 0x8) != 0;
}

// The header's full length once its first two bytes are known: 2, plus 2 or 8 for a long
// length, plus 4 for a mask (which a server must not send, but the stream judges that).
std::size_t headerLength(const unsigned char* header) {
  std::size_t length = 2;
  const unsigned shortLength = header[1] & 0x7Fu;
  if (shortLength == 126) length += 2;
  if (shortLength == 127) length += 8;
  if (header[1] & 0x80u) length += 4;
  return length;
}

}  // namespace

void FrameBoundaries::scan(std::string_view bytes) {
  while (!bytes.empty() && !gaveUp_) {
    if (inHttpHeader_) {
      bytes.remove_prefix(scanHttpHeader(bytes));
      continue;
    }
    if (inPayload_) {
      const auto skipped = static_cast<std::size_t>(
          std::min<std::uint64_t>(payloadLeft_, static_cast<std::uint64_t>(bytes.size())));
      bytes.remove_prefix(skipped);
      payloadLeft_ -= skipped;
      if (payloadLeft_ == 0) frameEnded();
      continue;
    }
    header_[headerHave_++] = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    // The length depends on the second byte, hence the wait for two. The longest header, 2 + 8 + 4
    // = 14 bytes, just fills header_.
    if (headerHave_ >= 2 && headerHave_ == headerLength(header_)) frameHeaderComplete();
  }
}

std::size_t FrameBoundaries::scanHttpHeader(std::string_view bytes) {
  static constexpr char kEnd[] = "\r\n\r\n";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == kEnd[httpEndMatched_]) {
      if (++httpEndMatched_ == 4) {
        inHttpHeader_ = false;
        return i + 1;
      }
    } else {
      // The mismatched byte may itself begin the blank line, as the second one in "\r\r\n\r\n"
      // does.
      httpEndMatched_ = bytes[i] == '\r' ? 1 : 0;
    }
  }
  return bytes.size();
}

void FrameBoundaries::frameHeaderComplete() {
  fin_ = (header_[0] & 0x80u) != 0;
  opcode_ = header_[0] & 0x0Fu;
  std::uint64_t length = header_[1] & 0x7Fu;
  if (length >= 126) {
    const std::size_t bytes = length == 126 ? 2 : 8;
    length = 0;
    // The length is big-endian: bytes 0x01 0x00 give 256.
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | header_[2 + i];
  }
  headerHave_ = 0;
  if (!isControl(opcode_)) {
    // Comparing with the room left avoids an overflowing sum: with a limit of 100 and 60 counted,
    // 41 more gives up.
    if (length > maxMessageBytes_ - std::min(messageBytes_, maxMessageBytes_)) {
      gaveUp_ = true;
      ++complete_;
      return;
    }
    messageBytes_ += length;
  }
  payloadLeft_ = length;
  inPayload_ = true;
  // An empty frame must end here, or it would go unreported until another byte arrived.
  if (payloadLeft_ == 0) frameEnded();
}

void FrameBoundaries::frameEnded() {
  inPayload_ = false;
  if (isControl(opcode_)) {
    if (opcode_ == kClose) ++complete_;
    if (opcode_ == kPing) ++pings_;
    // Control frames may come between a message's fragments, so messageBytes_ stays untouched.
    return;
  }
  if (fin_) {
    ++complete_;
    messageBytes_ = 0;
  }
}

}  // namespace sk
