#pragma once
// Follows where the server's WebSocket messages end in the bytes of a connection, as they arrive,
// without decoding them: the feed asks the WebSocket stream for a message only once a whole one
// is in memory, so reading it never waits on the network (and the feed keeps its own time
// limits and pings outside the stream).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sk {

class FrameBoundaries {
 public:
  // Messages longer than this are reported complete at their first frame's header: the stream
  // refuses them there, and the feed must not wait for bytes it will never take.
  explicit FrameBoundaries(std::uint64_t maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

  // The bytes that follow those already scanned. The connection starts with the HTTP answer to
  // the upgrade request; frames follow its blank line.
  void scan(std::string_view bytes);

  // Whole messages (a data message's final frame, or a close frame) not yet taken.
  std::size_t complete() const { return complete_; }
  void take() {
    if (complete_ > 0) --complete_;
  }

  // Whole ping frames since the stream last read everything that had arrived: the service waits
  // for their pongs whether or not a message follows.
  std::size_t pings() const { return pings_; }
  void pingsAnswered() { pings_ = 0; }

 private:
  std::size_t scanHttpHeader(std::string_view bytes);
  void frameHeaderComplete();
  void frameEnded();

  const std::uint64_t maxMessageBytes_;
  bool inHttpHeader_ = true;
  int httpEndMatched_ = 0;  // bytes of "\r\n\r\n" matched so far
  unsigned char header_[14] = {};
  std::size_t headerHave_ = 0;
  bool fin_ = false;
  unsigned opcode_ = 0;
  std::uint64_t payloadLeft_ = 0;
  bool inPayload_ = false;
  std::uint64_t messageBytes_ = 0;
  bool gaveUp_ = false;  // an oversized message: the stream fails it, nothing after counts
  std::size_t complete_ = 0;
  std::size_t pings_ = 0;
};

}  // namespace sk
