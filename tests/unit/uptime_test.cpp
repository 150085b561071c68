/*
 * Checks how a stream's running time is worked out from its HLS playlists and posted to chat. The
 * path starts at a master playlist, whose last line is the address of a media playlist; the
 * seventh line of that one names a segment, and its number counts two-second segments. The early
 * tests take the time text and the playlist reading apart, and the last ones run the whole command
 * against scripted HTTP answers and a fake chat.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/uptime_command.h"
#include "providers/dlive/playlists.h"
#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

// Must equal the address getUptime requests for the base and user name set in UptimeFixture, or
// the scripted answer is not found.
const std::string kMaster = "https://live.example/hls/live/streamer.m3u8";
const std::string kMedia = "https://cdn.example/live/streamer/src/live.m3u8?token=a%20b";

// Six fixed lines come first, so `seventh` is line seven under any of the line breaks used. The
// sequence tag stays at 2250 even where a case expects 77, which shows that the number comes from
// the segment name.
std::string mediaPlaylist(const std::string& seventh, const char* eol = "\n") {
  std::string body;
  for (const char* line :
       {"#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:2", "#EXT-X-MEDIA-SEQUENCE:2250",
        "#EXT-X-PROGRAM-DATE-TIME:x", "#EXTINF:2.000,"}) {
    body += line;
    body += eol;
  }
  body += seventh + eol + "#EXTINF:2.000," + eol + "2251.ts" + eol;
  return body;
}

// No break follows mediaUrl, so the address is the last line; cases that need a trailing break
// append it.
std::string masterPlaylist(const std::string& mediaUrl, const char* eol = "\n") {
  return std::string("#EXTM3U") + eol + "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1x1" + eol +
         mediaUrl;
}

TEST(UptimeText, RoundsToTheNearestTenthOfTheExactValue) {
  struct Case {
    std::int64_t segment;
    const char* text;
  };
  // With two seconds to a segment, 45 gives 90 s or 1.5 minutes. Minutes hold up to 1800 segments,
  // a full hour, and 1801 switches to hours. 2250 and 3150 are exact ties, 1.25 and 1.75, and go
  // to the even digit; 2070 gives 1.15, whose double lies just below, hence 1.1.
  const Case cases[] = {
      {0, "0.0 minutes"},     {1, "0.0 minutes"},  {3, "0.1 minutes"},    {45, "1.5 minutes"},
      {1800, "60.0 minutes"}, {1801, "1.0 hours"}, {2070, "1.1 hours"},   {2250, "1.2 hours"},
      {2468, "1.4 hours"},    {3150, "1.8 hours"}, {18000, "10.0 hours"},
  };
  for (const auto& c : cases) EXPECT_EQ(uptimeText(c.segment), c.text) << c.segment;
}

TEST(UptimeText, ExtremeSegmentNumbersStayNumbers) {
  // 2^63 - 1 two-second segments: far beyond any stream, but neither overflow nor exponent form.
  EXPECT_EQ(uptimeText(std::numeric_limits<std::int64_t>::max()), "5124095576030431.0 hours");
}

struct PlaylistCase {
  const char* what;
  std::optional<std::string> master;  // nullopt: no answer
  std::optional<std::string> media;
  std::optional<std::int64_t> segment;
};

class PlaylistTest : public testing::TestWithParam<PlaylistCase> {};

TEST_P(PlaylistTest, ReadsTheFirstSegmentNumber) {
  const PlaylistCase& c = GetParam();
  test::ScriptedHttp http;
  if (c.master) http.byUrl[kMaster] = HttpResponse{200, *c.master};
  if (c.media) http.byUrl[kMedia] = HttpResponse{200, *c.media};
  EXPECT_EQ(segmentFromPlaylists(http, kMaster), c.segment);
  ASSERT_FALSE(http.urls().empty());
  EXPECT_EQ(http.urls().front(), kMaster);
}

// The table uses kMedia and must stay below it, because such objects in one file are initialised
// in order of definition. The 20-digit segment is above 2^63 - 1 and has to give no value, not a
// wrapped or clamped one.
const PlaylistCase kPlaylistCases[] = {
    {"LineFeeds", masterPlaylist(kMedia), mediaPlaylist("2250.ts"), 2250},
    {"CarriageReturnLineFeeds", masterPlaylist(kMedia, "\r\n"), mediaPlaylist("2250.ts", "\r\n"),
     2250},
    {"CarriageReturnsAlone", masterPlaylist(kMedia, "\r"), mediaPlaylist("77.ts", "\r"), 77},
    {"MasterEndsInBreak", masterPlaylist(kMedia) + "\n", mediaPlaylist("5.ts"), 5},
    {"MasterEndsInCrLf", masterPlaylist(kMedia, "\r\n") + "\r\n", mediaPlaylist("5.ts"), 5},
    {"EveryTsRemoved", masterPlaylist(kMedia), mediaPlaylist("12.ts.ts"), 12},
    {"SpaceAroundNumber", masterPlaylist(kMedia), mediaPlaylist(" 40.ts "), 40},
    {"SeventhLineIsATag", masterPlaylist(kMedia), mediaPlaylist("#EXTINF:2.000,"), std::nullopt},
    {"SeventhLineNotANumber", masterPlaylist(kMedia), mediaPlaylist("seg-2250.ts"), std::nullopt},
    {"SeventhLineBlank", masterPlaylist(kMedia), mediaPlaylist(""), std::nullopt},
    {"SegmentBeyondWholeNumbers", masterPlaylist(kMedia), mediaPlaylist("99999999999999999999.ts"),
     std::nullopt},
    {"MediaTooShort", masterPlaylist(kMedia), "#EXTM3U\n1\n2\n3\n4\n5\n", std::nullopt},
    {"MediaEmpty", masterPlaylist(kMedia), "", std::nullopt},
    {"MasterIsNotFoundPage", "<html>\n<body>404 Not Found</body>\n</html>\n", std::nullopt,
     std::nullopt},
    {"MasterEmpty", "", std::nullopt, std::nullopt},
    {"MasterLastLineRelative", masterPlaylist("src/live.m3u8"), mediaPlaylist("1.ts"),
     std::nullopt},
    {"MasterLastLineWithoutHost", masterPlaylist("https://"), mediaPlaylist("1.ts"), std::nullopt},
    {"MasterUnanswered", std::nullopt, std::nullopt, std::nullopt},
    {"MediaUnanswered", masterPlaylist(kMedia), std::nullopt, std::nullopt},
};

// The `what` text becomes the test name unchanged, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Bodies, PlaylistTest, testing::ValuesIn(kPlaylistCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Playlists, MediaAddressIsRequestedUnchanged) {
  test::ScriptedHttp http;
  // A 404 whose body is a usable playlist is still followed: the master's status does not decide
  // the result.
  http.byUrl[kMaster] = HttpResponse{404, masterPlaylist(kMedia, "\r\n") + "\r\n"};
  http.byUrl[kMedia] = HttpResponse{200, mediaPlaylist("9.ts")};
  EXPECT_EQ(segmentFromPlaylists(http, kMaster), 9);
  EXPECT_EQ(http.urls(), (std::vector<std::string>{kMaster, kMedia}));
}

struct UptimeFixture : test::Fixture {
  UptimeFixture() {
    state.settings.endpoints.livePlaylistBase = "https://live.example";
    state.settings.streamerBlockchainUsername = "streamer";
    services.http = &http;
  }
  test::ScriptedHttp http;
};

TEST(GetUptime, AnswersUnaddressedOrOffline) {
  struct Case {
    std::optional<std::string> media;
    const char* answer;
  };
  const Case cases[] = {
      {mediaPlaylist("2250.ts"), "Stream has been online for 1.2 hours"},
      {mediaPlaylist("1800.ts"), "Stream has been online for 60.0 minutes"},
      {mediaPlaylist("#EXT-X-ENDLIST"), "Stream is offline!"},
      {std::nullopt, "Stream is offline!"},
  };
  for (const auto& c : cases) {
    UptimeFixture fx;
    fx.http.byUrl[kMaster] = HttpResponse{200, masterPlaylist(kMedia)};
    if (c.media) fx.http.byUrl[kMedia] = HttpResponse{200, *c.media};
    getUptime(fx.state, ChatLine::make("!uptime", "Viewer"), fx.services);
    // Comparing the whole list also shows that one line is posted and that it does not name the
    // viewer.
    EXPECT_EQ(fx.chat.posts(), std::vector<std::string>{c.answer});
  }
}

TEST(GetUptime, FailedPostReachesTheCommandStage) {
  for (bool online : {true, false}) {
    UptimeFixture fx;
    if (online) {
      fx.http.byUrl[kMaster] = HttpResponse{200, masterPlaylist(kMedia)};
      fx.http.byUrl[kMedia] = HttpResponse{200, mediaPlaylist("1.ts")};
    }
    // Online or offline, the failed post has to leave getUptime as PostFailure, not be swallowed
    // or taken for an offline stream.
    fx.chat.failNext = 1;
    EXPECT_THROW(getUptime(fx.state, ChatLine::make("!uptime", "Viewer"), fx.services),
                 PostFailure);
  }
}

}  // namespace
}  // namespace sk
