// The reference for chat lines per second: the least a client can do. A raw socket with a fixed
// upgrade request (the answer is not checked), 64 KB reads, server frames cut out by their
// headers (no validation, no control frames), sender and text taken out of each data frame with
// simdjson's on-demand parser, "sender: text" lines written out whenever the socket is empty.
//   bench_min_reader PORT STREAMER COUNT   (exits after COUNT lines; 0 runs until the feed ends)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void writeOut(std::string& out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t put = ::write(1, out.data() + done, out.size() - done);
    if (put <= 0) std::exit(1);
    done += static_cast<std::size_t>(put);
  }
  out.clear();
}

// A client frame: text, final, masked with a zero key (so the payload goes as it is).
std::string clientFrame(const std::string& text) {
  std::string frame("\x81", 1);
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(text.size() >> 8);
    frame += static_cast<char>(text.size() & 0xFF);
  }
  return frame + std::string(4, '\0') + text;
}

int connectTo(unsigned short port, const std::string& streamer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n";
  request += clientFrame(R"({"type":"connection_init","payload":{}})");
  request +=
      clientFrame(R"({"id":"1","type":"start","payload":{"variables":{"streamer":")" + streamer +
                  R"("},"extensions":{},"operationName":"StreamMessageSubscription",)"
                  R"("query":"subscription StreamMessageSubscription($streamer: String!) { )"
                  R"(streamMessageReceived(streamer: $streamer) { type } }"}})");
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
    std::exit(1);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_min_reader PORT STREAMER COUNT\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const long long count = std::atoll(argv[3]);
  const int fd = connectTo(port, argv[2]);
  namespace od = simdjson::ondemand;
  od::parser parser;
  simdjson::padded_string scratch(std::size_t{1} << 16);
  std::string in, out;
  out.reserve(1 << 20);
  std::size_t at = 0;
  bool upgraded = false;
  long long lines = 0;
  char chunk[65536];
  for (;;) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0) {
      writeOut(out);  // the socket is empty
      got = ::recv(fd, chunk, sizeof chunk, 0);
    }
    if (got <= 0) break;
    in.erase(0, at);
    at = 0;
    in.append(chunk, static_cast<std::size_t>(got));
    if (!upgraded) {
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      at = end + 4;
      upgraded = true;
    }
    for (;;) {
      if (in.size() - at < 2) break;
      const auto* h = reinterpret_cast<const unsigned char*>(in.data() + at);
      std::size_t header = 2, length = h[1] & 0x7F;
      if (length == 126) {
        if (in.size() - at < 4) break;
        header = 4;
        length = (std::size_t{h[2]} << 8) | h[3];
      } else if (length == 127) {
        if (in.size() - at < 10) break;
        header = 10;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | h[i];
      }
      if (in.size() - at < header + length) break;
      const char* payload = in.data() + at + header;
      at += header + length;
      if ((h[0] & 0x0F) != 1 || length > scratch.size()) continue;
      std::memcpy(scratch.data(), payload, length);
      od::document doc;
      std::string_view type, sender, text;
      if (parser.iterate(scratch.data(), length, scratch.size()).get(doc) == simdjson::SUCCESS &&
          doc["type"].get_string().get(type) == simdjson::SUCCESS && type == "data") {
        auto line = doc["payload"]["data"]["streamMessageReceived"].at(0);
        if (line["content"].get_string().get(text) == simdjson::SUCCESS &&
            line["sender"]["displayname"].get_string().get(sender) == simdjson::SUCCESS) {
          out.append(sender).append(": ").append(text).push_back('\n');
          ++lines;
        }
      }
      if (count > 0 && lines >= count) {
        writeOut(out);
        return 0;
      }
      if (out.size() > (1 << 19)) writeOut(out);
    }
  }
  writeOut(out);
  return 0;
}
