#pragma once
// A plain WebSocket subscriber of the simulator's chat feed on loopback: the minimal reader's
// whole network side, and the end-to-end driver's ear for the bot's echoed posts.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <string>
#include <string_view>

namespace sk::bench {

class FeedReader {
 public:
  FeedReader(unsigned short port, const std::string& streamer) : ws_(ioc_) {
    namespace asio = boost::asio;
    const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    ws_.next_layer().connect(at);
    ws_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws_.text(true);
    ws_.write(asio::buffer(std::string(R"({"type":"connection_init","payload":{}})")));
    const std::string start =
        R"({"id":"1","type":"start","payload":{"variables":{"streamer":")" + streamer +
        R"("},"extensions":{},"operationName":"StreamMessageSubscription",)"
        R"("query":"subscription StreamMessageSubscription($streamer: String!) { )"
        R"(streamMessageReceived(streamer: $streamer) { type } }"}})";
    ws_.write(asio::buffer(start));
  }

  // The next frame's text; valid until the next call. Throws when the connection ends.
  std::string_view next() {
    buffer_.consume(buffer_.size());
    ws_.read(buffer_);
    const auto data = buffer_.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  // True when no further byte has reached the socket (frames the stream already holds aside).
  bool socketEmpty() { return ws_.next_layer().available() == 0; }

  void close() {
    boost::system::error_code ignored;
    ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace sk::bench
