// Arbitrary bytes as what a chat-feed connection receives after the upgrade answer, counted once
// whole and once cut into pieces: where the network cuts the bytes must never change which
// messages are whole, and no input may read past what was given. Input: one byte of piece
// length, one byte of message limit (in 64-byte steps), then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/frame_boundaries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 17 + 1;
  const std::uint64_t limit = std::uint64_t{data[1]} * 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  constexpr std::string_view kUpgrade = "HTTP/1.1 101 Switching Protocols\r\n\r\n";

  sk::FrameBoundaries whole(limit);
  whole.scan(kUpgrade);
  whole.scan(bytes);

  sk::FrameBoundaries pieces(limit);
  for (std::size_t at = 0; at < kUpgrade.size(); at += piece)
    pieces.scan(kUpgrade.substr(at, piece));
  for (std::size_t at = 0; at < bytes.size(); at += piece) pieces.scan(bytes.substr(at, piece));

  if (whole.complete() != pieces.complete()) std::abort();
  // A message takes at least two bytes of header.
  if (whole.complete() > bytes.size() / 2 + 1) std::abort();
  return 0;
}
