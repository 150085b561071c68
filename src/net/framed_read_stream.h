#pragma once
// A read buffer between the WebSocket stream and the connection: it takes whatever the
// connection holds in large reads, hands it to the stream in the small pieces the stream asks
// for, and follows the message boundaries in it (FrameBoundaries), so the feed knows whether a
// whole message, or a ping to answer, is already in without reading it.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <exception>
#include <string_view>
#include <utility>

#include "net/frame_boundaries.h"
#include "net/throwing_stream_calls.h"

namespace sk {

// An emptied buffer gives back its memory once it has grown past a megabyte: one long message
// must not keep its megabytes for the rest of the stream.
inline void giveBackIfLarge(boost::beast::flat_buffer& buffer) {
  constexpr std::size_t kKeptBytes = 1024 * 1024;
  if (buffer.size() == 0 && buffer.capacity() > kKeptBytes) buffer.shrink_to_fit();
}

// Thrown by a read that would have to wait for bytes not yet arrived (the connection set not to
// wait). Failing the read instead would end the WebSocket stream for good; unwinding leaves it
// where it stopped, between frames or inside one, so a later read goes on from there. The
// WebSocket stream changes its state only after each read returns, so it is left consistent.
struct NothingMoreArrived : std::exception {
  const char* what() const noexcept override { return "the read reached the end of what arrived"; }
};

template <class Next>
class FramedReadStream : public ThrowingStreamCalls<FramedReadStream<Next>> {
 public:
  using ThrowingStreamCalls<FramedReadStream<Next>>::read_some;
  using ThrowingStreamCalls<FramedReadStream<Next>>::write_some;
  static constexpr std::size_t kReadBytes = 64 * 1024;

  template <class... Args>
  explicit FramedReadStream(std::uint64_t maxMessageBytes, Args&&... args)
      : next_(std::forward<Args>(args)...), boundaries_(maxMessageBytes) {}

  using executor_type = typename Next::executor_type;
  executor_type get_executor() { return next_.get_executor(); }
  Next& next_layer() { return next_; }

  // Takes what the connection holds now, without waiting (the connection must be set not to wait
  // for reads), until a whole message is in. Returns the bytes taken; a failure is kept for
  // failure() and for the stream once the messages before it are read.
  std::size_t takeWhatArrived() {
    std::size_t taken = 0;
    while (!failure_) {
      boost::system::error_code ec;
      const std::size_t got = readFromNext(ec);
      taken += got;
      if (ec == boost::asio::error::would_block) break;
      if (ec) failure_ = ec;
      if (messageReady()) break;
    }
    return taken;
  }
  bool messageReady() const { return boundaries_.complete() > 0; }
  void messageTaken() { boundaries_.take(); }
  bool pingWaiting() const { return boundaries_.pings() > 0; }
  // The stream has read everything that arrived, so it has answered every ping in it.
  void allRead() { boundaries_.pingsAnswered(); }
  const boost::system::error_code& failure() const { return failure_; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (held_.size() == 0) {
      if (failure_) {
        ec = failure_;
        return 0;
      }
      readFromNext(ec);
      if (ec == boost::asio::error::would_block) throw NothingMoreArrived();
      if (ec) return 0;
    }
    const std::size_t n = boost::asio::buffer_copy(buffers, held_.data());
    held_.consume(n);
    giveBackIfLarge(held_);
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return next_.write_some(buffers, ec);
  }

 private:
  std::size_t readFromNext(boost::system::error_code& ec) {
    const std::size_t got = next_.read_some(held_.prepare(kReadBytes), ec);
    held_.commit(got);
    if (got > 0) {
      const auto all = held_.data();
      boundaries_.scan(
          std::string_view(static_cast<const char*>(all.data()) + all.size() - got, got));
    }
    return got;
  }

  Next next_;
  boost::beast::flat_buffer held_;
  FrameBoundaries boundaries_;
  boost::system::error_code failure_;
};

// Closing the WebSocket connection closes what lies under the buffer.
template <class Next>
void teardown(boost::beast::role_type role, FramedReadStream<Next>& stream,
              boost::system::error_code& ec) {
  using boost::beast::teardown;             // TLS streams
  using boost::beast::websocket::teardown;  // the rest
  teardown(role, stream.next_layer(), ec);
}

}  // namespace sk
