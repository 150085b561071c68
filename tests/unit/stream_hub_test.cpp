// The stream hub on loopback sockets, its io_context run by the test: the bound on a slow
// reader's waiting events (the snapshot never counted), the write stuck past two keep-alive
// rounds, the caps per kind of page given back when a page goes away, one push's parts in their
// order, and a leaderboard held back by its interval sent later, not lost.
#include "control/server/stream_hub.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sk {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

class FakeBackend : public ControlBackend {
 public:
  std::string leaderboardJson(std::size_t) override {
    return R"([{"name": "alice", "points": 7}])";
  }
  std::string systemsJson() override { return R"({"points": true})"; }
  void submit(QueuedAction) override {}
  std::optional<ParsedAction> parseChange(const std::string&, const nlohmann::json&) override {
    return std::nullopt;
  }
  ActionFn viewerLookup(std::string) override { return {}; }
};

// The server's end of a page's connection.
struct FakeConnection final : StreamConnection {
  explicit FakeConnection(tcp::socket s) : server(std::move(s)) {}
  tcp::socket& socket() override { return server; }
  void close() override {
    closed = true;
    boost::system::error_code ignored;
    server.close(ignored);
  }
  tcp::socket server;
  bool closed = false;
};

// One event as a page reads it.
struct Event {
  std::uint64_t seq = 0;
  std::string name;
  std::string data;
};

class StreamHubTest : public ::testing::Test {
 public:
  StreamHubTest() : acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0}) {
    config.run = "0123456789abcdef";
    config.keepAliveInterval = 600s;
  }

  void makeHub() { hub.emplace(ioc, config, live, backend); }

  // A page: the client's socket, and the connection the hub writes to.
  struct Page {
    tcp::socket client;
    std::shared_ptr<FakeConnection> connection;
    std::string unread;
  };
  // `buffers`: the socket buffers between the two ends, when they are to be small.
  Page page(std::optional<int> buffers = std::nullopt) {
    tcp::socket client(ioc);
    client.open(tcp::v4());
    if (buffers) client.set_option(asio::socket_base::receive_buffer_size(*buffers));
    client.connect(acceptor.local_endpoint());
    auto connection = std::make_shared<FakeConnection>(acceptor.accept());
    if (buffers) connection->server.set_option(asio::socket_base::send_buffer_size(*buffers));
    return Page{std::move(client), connection, {}};
  }
  Page open(std::optional<OverlayView> view) {
    Page p = page();
    hub->open(p.connection, view);
    return p;
  }

  // Runs the hub's writes, then everything the page has been sent, split into events.
  std::vector<Event> read(Page& p) {
    ioc.poll();
    ioc.restart();
    p.client.non_blocking(true);
    char buffer[65536];
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = p.client.read_some(asio::buffer(buffer), ec);
      if (ec) break;
      p.unread.append(buffer, n);
    }
    std::vector<Event> events;
    std::size_t end;
    while ((end = p.unread.find("\n\n")) != std::string::npos) {
      const std::string block = p.unread.substr(0, end);
      p.unread.erase(0, end + 2);
      Event e;
      std::size_t at = 0;
      while (at < block.size()) {
        const std::size_t stop = std::min(block.find('\n', at), block.size());
        const std::string line = block.substr(at, stop - at);
        at = stop + 1;
        if (line.rfind("id: ", 0) == 0) e.seq = std::stoull(line.substr(4 + config.run.size() + 1));
        if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
        if (line.rfind("data: ", 0) == 0) e.data = line.substr(6);
      }
      if (!e.name.empty()) events.push_back(e);
    }
    return events;
  }

  asio::io_context ioc;
  tcp::acceptor acceptor;
  ControlServerConfig config;
  LiveState live;
  FakeBackend backend;
  std::optional<StreamHub> hub;
};

TEST_F(StreamHubTest, ASlowReaderIsDroppedAtItsBoundAndItsSnapshotNeverCounts) {
  config.streamBufferLimit = 8 * 1024;
  makeHub();
  // A snapshot of some 20 KB, over the bound by itself.
  for (int i = 0; i < 20; ++i) live.addChat(ChatKind::chat, "Long", std::string(1000, 'x'));
  Page p = open(std::nullopt);
  ASSERT_FALSE(p.connection->closed);
  // Nothing is written while the context does not run: every event waits.
  for (int i = 0; i < 5; ++i) {
    live.addChat(ChatKind::chat, "Next", std::string(1000, 'y'));
    hub->publishChanges();
  }
  EXPECT_FALSE(p.connection->closed) << "5 KB of events waiting is within the 8 KB bound";
  EXPECT_EQ(hub->dashboardsOpen(), 1);
  for (int i = 0; i < 4 && !p.connection->closed; ++i) {
    live.addChat(ChatKind::chat, "Next", std::string(1000, 'y'));
    hub->publishChanges();
  }
  EXPECT_TRUE(p.connection->closed) << "over 8 KB of events waiting";
  EXPECT_EQ(hub->dashboardsOpen(), 0);
  EXPECT_TRUE(hub->hasRoom(std::nullopt));
  EXPECT_NE(live.takeDirty() & LiveState::kOverlays, 0u) << "the pages' counts changed";
}

TEST_F(StreamHubTest, ThePageThatReadsKeepsItsWholeBound) {
  config.streamBufferLimit = 8 * 1024;
  makeHub();
  for (int i = 0; i < 20; ++i) live.addChat(ChatKind::chat, "Long", std::string(1000, 'x'));
  Page p = open(std::nullopt);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 5; ++i) {
      live.addChat(ChatKind::chat, "Next", std::string(1000, 'y'));
      hub->publishChanges();
    }
    read(p);
    ASSERT_FALSE(p.connection->closed) << "round " << round;
  }
}

TEST_F(StreamHubTest, AWriteStuckForTwoKeepAliveRoundsDropsThePage) {
  config.keepAliveInterval = 40ms;
  makeHub();
  // A snapshot far larger than the socket buffers between the two ends: its write cannot finish
  // while the page reads nothing, and no bound counts it.
  for (int i = 0; i < 500; ++i) live.addChat(ChatKind::chat, "Long", std::string(2000, 'x'));
  Page p = page(4096);
  hub->open(p.connection, std::nullopt);
  hub->keepAlive();
  ioc.run_for(60ms);
  ioc.restart();
  EXPECT_FALSE(p.connection->closed) << "one round";
  ioc.run_for(300ms);
  EXPECT_TRUE(p.connection->closed);
  EXPECT_EQ(hub->dashboardsOpen(), 0);
}

TEST_F(StreamHubTest, EachKindOfPageHasItsCapGivenBackWhenAPageGoesAway) {
  makeHub();
  std::vector<Page> chat;
  for (int i = 0; i < kStreamsPerOverlayView; ++i) chat.push_back(open(OverlayView::chat));
  EXPECT_FALSE(hub->hasRoom(OverlayView::chat));
  EXPECT_TRUE(hub->hasRoom(OverlayView::alerts));
  EXPECT_TRUE(hub->hasRoom(std::nullopt));
  std::vector<Page> dashboards;
  for (int i = 0; i < kDashboardStreams; ++i) dashboards.push_back(open(std::nullopt));
  EXPECT_FALSE(hub->hasRoom(std::nullopt));

  chat[3].client.close();
  dashboards[0].client.close();
  ioc.run_for(200ms);
  EXPECT_TRUE(chat[3].connection->closed);
  EXPECT_TRUE(hub->hasRoom(OverlayView::chat));
  EXPECT_TRUE(hub->hasRoom(std::nullopt));
  EXPECT_EQ(hub->dashboardsOpen(), kDashboardStreams - 1);

  // Sign-out closes the dashboards only.
  hub->closeDashboards();
  EXPECT_EQ(hub->dashboardsOpen(), 0);
  for (const Page& p : dashboards) EXPECT_TRUE(p.connection->closed);
  for (const Page& p : chat) EXPECT_EQ(p.connection->closed, &p == &chat[3]);
}

// Event SEQs are given in the order the events are made; every page's events, put together by
// SEQ, show the order of one push's steps.
TEST_F(StreamHubTest, OnePushCarriesEachPartInItsOrder) {
  makeHub();
  const auto line = [](ChatKind kind, std::string name, std::string serviceId) {
    ChatItem item;
    item.kind = kind;
    item.name = std::move(name);
    item.text = "text";
    item.serviceId = std::move(serviceId);
    if (kind == ChatKind::gift) item.gift = "LEMON";
    return item;
  };
  live.addChat(line(ChatKind::chat, "Ann", "m-0"));
  std::map<std::string, Page> pages;
  pages.emplace("dashboard", open(std::nullopt));
  pages.emplace("chat", open(OverlayView::chat));
  pages.emplace("alerts", open(OverlayView::alerts));
  pages.emplace("top", open(OverlayView::top));
  pages.emplace("event", open(OverlayView::event));
  live.setEvents(R"({"x": 0})", {{"lottery", false, 0}, {"giveaway", false, 0}});
  hub->publishChanges();  // the last page's count, and the events as they stand
  for (auto& [name, p] : pages) read(p);

  live.addChat(line(ChatKind::gift, "Gus", "g-1"));
  live.addChat(line(ChatKind::follow, "Fay", "f-1"));
  live.addChat(line(ChatKind::chat, "Ben", "m-1"));
  live.deleteByServiceIds({"m-0"});
  live.setConnected();
  live.setCommands(R"({"commands": []})");
  live.setEvents(R"({"x": 1})", {{"lottery", true, 2}, {"giveaway", false, 0}});
  live.markDirty(LiveState::kLeaderboard | LiveState::kOverlays);
  hub->publishChanges();

  std::map<std::uint64_t, std::string> bySeq;
  for (auto& [name, p] : pages)
    for (const Event& e : read(p)) bySeq[e.seq] = name + " " + e.name;
  std::vector<std::string> order;
  for (const auto& [seq, what] : bySeq) order.push_back(what);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "dashboard status",
                       "dashboard chat",
                       "chat chat",
                       "alerts gift",
                       "alerts follow",
                       "dashboard deleted",
                       "chat deleted",
                       "dashboard leaderboard",
                       "top leaderboard",
                       "dashboard commands",
                       "dashboard events",
                       "event event",
                       "dashboard overlays",
                   }));
  const auto seqs = bySeq.begin()->first;
  EXPECT_EQ(bySeq.rbegin()->first, seqs + 12) << "no SEQ skipped";
}

TEST_F(StreamHubTest, ALeaderboardHeldBackByItsIntervalIsSentLater) {
  config.leaderboardInterval = 10s;
  makeHub();
  Page p = open(OverlayView::top);
  live.markDirty(LiveState::kLeaderboard);
  hub->publishChanges();
  ASSERT_EQ(read(p).back().name, "leaderboard");
  live.markDirty(LiveState::kLeaderboard);
  hub->publishChanges();
  for (const Event& e : read(p)) EXPECT_NE(e.name, "leaderboard") << "within the interval";
  EXPECT_NE(live.takeDirty() & LiveState::kLeaderboard, 0u) << "marked again, for a later push";

  // Nobody who shows it: not kept.
  p.client.close();
  ioc.run_for(100ms);
  ASSERT_TRUE(p.connection->closed);
  Page chat = open(OverlayView::chat);
  live.takeDirty();
  live.markDirty(LiveState::kLeaderboard);
  hub->publishChanges();
  EXPECT_EQ(live.takeDirty() & LiveState::kLeaderboard, 0u);
}

}  // namespace
}  // namespace sk
