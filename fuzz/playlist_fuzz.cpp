// Arbitrary bytes as the master and media playlists of !uptime. Input: one flag byte (bit 0: the
// master request gets no answer, bit 1: the media request gets none), then the master body, a NUL,
// and the media body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/uptime_command.h"
#include "core/seams.h"
#include "providers/dlive/playlists.h"
#include "util/errors.h"

namespace {

const std::string kMasterUrl = "https://live.example/hls/live/streamer.m3u8";

class FuzzPlaylists : public sk::HttpClient {
 public:
  FuzzPlaylists(std::uint8_t flags, std::string master, std::string media)
      : flags_(flags), master_(std::move(master)), media_(std::move(media)) {}

  sk::HttpResponse post(const std::string&, const std::vector<sk::HttpHeader>&,
                        const std::string&) override {
    std::abort();  // the uptime never posts
  }
  sk::HttpResponse get(const std::string& url) override {
    ++gets;
    if (url == kMasterUrl && gets == 1) {
      if (flags_ & 1) throw sk::HttpFailure("master unanswered");
      return {200, master_};
    }
    if (gets != 2) std::abort();  // at most the master and one media playlist
    if (flags_ & 2) throw sk::HttpFailure("media unanswered");
    return {200, media_};
  }
  int gets = 0;

 private:
  std::uint8_t flags_;
  std::string master_;
  std::string media_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\0');
  const std::string master(rest.substr(0, split));
  const std::string media(split == std::string_view::npos ? std::string_view{}
                                                          : rest.substr(split + 1));

  FuzzPlaylists http(flags, master, media);
  const auto segment = sk::segmentFromPlaylists(http, kMasterUrl);
  if (segment) {
    const std::string text = sk::uptimeText(*segment);
    const bool minutes = text.ends_with(" minutes");
    const bool hours = text.ends_with(" hours");
    if (!minutes && !hours) std::abort();
    if (text.find('.') == std::string::npos) std::abort();  // always one decimal
  }
  return 0;
}
