/*
 * Checks that a scanner of raw WebSocket bytes counts whole messages and unanswered pings right,
 * wherever the reads happen to end. A helper builds server frames, a table pairs byte streams with
 * the counts expected, and one test feeds every stream in several piece sizes to a fresh counter.
 * Two more tests follow one counter through its life: scanning adds to the counts, while taking a
 * message or answering the pings lowers them.
 */
#include "net/frame_boundaries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sk {
namespace {

// The blank line that ends this answer is where the frames begin, so a new counter has to be fed
// an answer before any frame.
constexpr char kUpgrade[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

enum Op : unsigned { kContinuation = 0, kText = 1, kClose = 8, kPing = 9, kPong = 10 };

// A server frame (unmasked) of `length` payload bytes, in the shortest length form.
std::string frame(Op op, bool fin, std::uint64_t length) {
  // The top bit marks a final fragment and the low four bits hold the opcode: a final text frame
  // starts with 0x81, an unfinished one with 0x01.
  std::string out(1, static_cast<char>((fin ? 0x80 : 0) | op));
  if (length < 126) {
    out += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(126);
    // Lengths go high byte first: 300 is 0x012C, sent as 0x01 then 0x2C, which makes a header of
    // four bytes.
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  }
  return out + std::string(static_cast<std::size_t>(length), 'x');
}

struct Case {
  const char* name;
  std::string bytes;
  std::size_t complete;
  std::size_t pings = 0;
};

// The cuts follow from the header sizes. A 40-byte text frame takes 2 + 40 = 42 bytes, so 41 lack
// the last one; a 300-byte one has a 4-byte header, so 3 stop inside its length. The over-limit
// cases rely on the 1024 set by the test: 5000 exceeds it alone, 600 + 600 = 1200 only with the
// second fragment.
std::vector<Case> cases() {
  return {
      {"the upgrade answer alone", kUpgrade, 0},
      {"one text frame", kUpgrade + frame(kText, true, 40), 1},
      {"a frame short of its last byte", kUpgrade + frame(kText, true, 40).substr(0, 41), 0},
      {"a header short of its length bytes", kUpgrade + frame(kText, true, 300).substr(0, 3), 0},
      {"an empty text frame", kUpgrade + frame(kText, true, 0), 1},
      {"16-bit and 64-bit lengths", kUpgrade + frame(kText, true, 300) + frame(kText, true, 70000),
       2},
      {"a fragmented message with a ping between its fragments",
       kUpgrade + frame(kText, false, 10) + frame(kPing, true, 4) +
           frame(kContinuation, false, 10) + frame(kContinuation, true, 10),
       1, 1},
      {"a fragmented message still missing its final fragment",
       kUpgrade + frame(kText, false, 10) + frame(kContinuation, false, 10), 0},
      {"pings and pongs are not messages; only the pings want answers",
       kUpgrade + frame(kPing, true, 0) + frame(kPong, true, 3) + frame(kPing, true, 125), 0, 2},
      {"a ping short of its last payload byte", kUpgrade + frame(kPing, true, 6).substr(0, 7), 0},
      {"a ping inside a message still arriving",
       kUpgrade + frame(kText, false, 10) + frame(kPing, true, 2), 0, 1},
      {"a close frame is one", kUpgrade + frame(kClose, true, 5), 1},
      {"a message over the limit counts at its header, before its payload",
       kUpgrade + frame(kText, true, 5000).substr(0, 4), 1},
      {"fragments adding up past the limit",
       kUpgrade + frame(kText, false, 600) + frame(kContinuation, true, 600).substr(0, 4), 1},
      {"frame bytes that look like a blank line inside the upgrade answer",
       std::string("HTTP/1.1 101 OK\r\nX: \r\r\n\r\n") + frame(kText, true, 4), 1},
  };
}

// Every case is fed whole, a byte at a time, and in uneven pieces: where a read ends must not
// matter.
TEST(FrameBoundaries, CountsWholeMessagesAndPingsHoweverTheBytesArrive) {
  for (const Case& c : cases()) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      FrameBoundaries boundaries(1024);
      const std::string& bytes = c.bytes;
      // Zero stands for one single scan; as a step in the loop below it would never advance.
      if (piece == 0) {
        boundaries.scan(bytes);
      } else {
        for (std::size_t at = 0; at < bytes.size(); at += piece)
          boundaries.scan(std::string_view(bytes).substr(at, piece));
      }
      EXPECT_EQ(boundaries.complete(), c.complete) << c.name << ", pieces of " << piece;
      EXPECT_EQ(boundaries.pings(), c.pings) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(FrameBoundaries, AnsweredPingsAreForgottenAndLaterOnesCounted) {
  FrameBoundaries boundaries(1 << 20);
  boundaries.scan(kUpgrade + frame(kPing, true, 1) + frame(kText, true, 2) + frame(kPing, true, 0));
  EXPECT_EQ(boundaries.pings(), 2u);
  boundaries.pingsAnswered();
  EXPECT_EQ(boundaries.pings(), 0u);
  EXPECT_EQ(boundaries.complete(), 1u) << "answering pings takes no message";
  // No second upgrade answer: the counter is already past it and expects a frame here.
  boundaries.scan(frame(kPing, true, 3));
  EXPECT_EQ(boundaries.pings(), 1u);
}

TEST(FrameBoundaries, TakingAMessageLeavesTheOthers) {
  FrameBoundaries boundaries(1 << 20);
  boundaries.scan(kUpgrade + frame(kText, true, 2) + frame(kText, true, 3));
  boundaries.take();
  EXPECT_EQ(boundaries.complete(), 1u);
  boundaries.scan(frame(kText, true, 1));
  EXPECT_EQ(boundaries.complete(), 2u);
  boundaries.take();
  boundaries.take();
  boundaries.take();  // more takes than messages never wraps around
  EXPECT_EQ(boundaries.complete(), 0u);
}

}  // namespace
}  // namespace sk
