// The reference for chat lines per second: a client that only subscribes to the simulator's feed,
// takes sender and text out of each data frame and prints "sender: text", writing out whenever
// the socket holds nothing more. No validation, no escaping, no bot.
//   bench_min_reader PORT STREAMER COUNT   (exits after COUNT lines; 0 runs until the feed ends)
#include <simdjson.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "feed_reader.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_min_reader PORT STREAMER COUNT\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const long long count = std::atoll(argv[3]);
  namespace od = simdjson::ondemand;
  od::parser parser;
  simdjson::padded_string scratch(std::size_t{1} << 16);
  std::string out;
  out.reserve(1 << 20);
  long long lines = 0;
  try {
    sk::bench::FeedReader feed(port, argv[2]);
    for (;;) {
      const std::string_view frame = feed.next();
      if (frame.size() <= scratch.size()) {
        std::memcpy(scratch.data(), frame.data(), frame.size());
        od::document doc;
        std::string_view type, sender, text;
        if (parser.iterate(scratch.data(), frame.size(), scratch.size()).get(doc) ==
                simdjson::SUCCESS &&
            doc["type"].get_string().get(type) == simdjson::SUCCESS && type == "data") {
          auto line = doc["payload"]["data"]["streamMessageReceived"].at(0);
          if (line["content"].get_string().get(text) == simdjson::SUCCESS &&
              line["sender"]["displayname"].get_string().get(sender) == simdjson::SUCCESS) {
            out.append(sender).append(": ").append(text).push_back('\n');
            ++lines;
          }
        }
      }
      if (count > 0 && lines >= count) break;
      if (out.size() > (1 << 19) || feed.socketEmpty()) writeOut(out);
    }
  } catch (const std::exception&) {
  }
  writeOut(out);
  return 0;
}
