#include "control/server/stream_hub.h"

#include <algorithm>
#include <boost/asio/write.hpp>
#include <deque>

#include "control/server/request_policy.h"

namespace sk {

namespace asio = boost::asio;
using Clock = ControlServer::Clock;
using ErrorCode = boost::system::error_code;

namespace {

constexpr std::size_t kBoardSize = 50;

}  // namespace

// One page's server-sent events.
struct StreamHub::Stream {
  std::shared_ptr<StreamConnection> connection;
  std::optional<OverlayView> view;  // none: a dashboard
  std::deque<std::shared_ptr<const std::string>> queue;
  std::size_t queued = 0;  // bytes of events waiting, the snapshot not counted
  std::size_t exempt = 0;  // bytes of the head and snapshot still waiting
  bool writing = false;
  bool closed = false;
  Clock::time_point writeSince{};
  char readBuffer[256];
};

StreamHub::StreamHub(asio::io_context& ioc, const ControlServerConfig& config, LiveState& live,
                     ControlBackend& backend)
    : config_(config), live_(live), backend_(backend), flushTimer_(ioc), keepAliveTimer_(ioc) {}

std::shared_ptr<const std::string> StreamHub::event(std::string_view name, std::string_view data) {
  std::string text;
  text.reserve(data.size() + name.size() + config_.run.size() + 40);
  text.append("id: ").append(config_.run).append("-").append(std::to_string(++sequence_));
  text.append("\nevent: ").append(name).append("\ndata: ").append(data).append("\n\n");
  return std::make_shared<const std::string>(std::move(text));
}

std::string StreamHub::snapshot(bool forOverlay) {
  SnapshotParts parts;
  parts.run = config_.run;
  parts.pointsName = config_.pointsName;
  parts.status = live_.status();
  parts.chat = live_.chatBetween(0, chatSent_);
  parts.overlayEvents = live_.overlayEvents();
  parts.overlays = overlayCounts_;
  const std::string board = backend_.leaderboardJson(kBoardSize);
  parts.leaderboardJson = board;
  if (forOverlay) return overlaySnapshotJson(parts);
  const std::string systems = backend_.systemsJson();
  const std::string commands = live_.commandsJson();
  const std::string events = live_.eventsJson();
  parts.systemsJson = systems;
  parts.commandsJson = commands;
  parts.eventsJson = events;
  return snapshotJson(parts);
}

// The head and the snapshot do not count against the slow-reader bound: a long chat makes a
// large snapshot, which is no backlog of a page that stopped reading.
void StreamHub::enqueue(const StreamPtr& stream, std::shared_ptr<const std::string> text,
                        bool counted) {
  if (stream->closed) return;
  if (counted && stream->queued - stream->exempt + text->size() > config_.streamBufferLimit)
    return close(stream);
  stream->queued += text->size();
  if (!counted) stream->exempt += text->size();
  stream->queue.push_back(std::move(text));
  writeNext(stream);
}

void StreamHub::writeNext(const StreamPtr& stream) {
  if (stream->writing || stream->queue.empty() || stream->closed) return;
  stream->writing = true;
  stream->writeSince = Clock::now();
  auto text = stream->queue.front();
  asio::async_write(stream->connection->socket(), asio::buffer(*text),
                    [this, stream, text](ErrorCode ec, std::size_t) {
                      stream->writing = false;
                      if (stream->closed) return;
                      // A page that went away: no failure of the bot's.
                      if (ec) return close(stream);
                      stream->queued -= text->size();
                      stream->exempt -= std::min(stream->exempt, text->size());
                      stream->queue.pop_front();
                      writeNext(stream);
                    });
}

// A page that goes away is noticed at once, so the overlay counts stay true.
void StreamHub::watchClose(const StreamPtr& stream) {
  stream->connection->socket().async_read_some(asio::buffer(stream->readBuffer),
                                               [this, stream](ErrorCode ec, std::size_t) {
                                                 if (stream->closed) return;
                                                 if (ec) return close(stream);
                                                 watchClose(stream);
                                               });
}

bool StreamHub::hasRoom(std::optional<OverlayView> view) const {
  return view ? overlayCounts_[*view] < kStreamsPerOverlayView
              : dashboards_.load() < kDashboardStreams;
}

void StreamHub::open(std::shared_ptr<StreamConnection> connection,
                     std::optional<OverlayView> view) {
  // Watched before the marks are taken: a mark made while nothing was watched told nobody, and
  // one left between the push below and the watching would stay unsent, and every later mark,
  // finding it there, would wait on it too: this page and every other would get nothing more.
  live_.setWatched(true);
  // Everything changed so far goes to the open pages first, so the new page's snapshot and the
  // events after it neither miss nor repeat a chat line.
  publishChanges();
  auto stream = std::make_shared<Stream>();
  stream->connection = std::move(connection);
  stream->view = view;
  streams_.push_back(stream);
  if (view)
    ++overlayCounts_[*view];
  else
    ++dashboards_;
  live_.markDirty(LiveState::kOverlays);

  const std::string head = "HTTP/1.1 200 OK\r\n" + securityHeaderLines() +
                           "Content-Type: text/event-stream; charset=utf-8\r\n"
                           "Connection: keep-alive\r\n\r\nretry: 1000\n\n";
  enqueue(stream, std::make_shared<const std::string>(head), false);
  enqueue(stream, event("snapshot", snapshot(view.has_value())), false);
  watchClose(stream);
}

void StreamHub::close(const StreamPtr& stream) {
  if (stream->closed) return;
  stream->closed = true;
  stream->connection->close();
  streams_.remove(stream);
  if (stream->view)
    --overlayCounts_[*stream->view];
  else
    --dashboards_;
  live_.setWatched(!streams_.empty());
  live_.markDirty(LiveState::kOverlays);
}

void StreamHub::closeDashboards() {
  const std::vector<StreamPtr> streams(streams_.begin(), streams_.end());
  for (const auto& stream : streams)
    if (!stream->view) close(stream);
}

void StreamHub::scheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  flushTimer_.expires_at(std::max(Clock::now(), lastFlush_ + config_.flushInterval));
  flushTimer_.async_wait([this](ErrorCode ec) {
    flushScheduled_ = false;
    if (!ec) publishChanges();
  });
}

void StreamHub::publishChanges() {
  lastFlush_ = Clock::now();
  // The marks are taken before the counts are read, and a count only moves on with its mark: a
  // line counted but not yet marked waits for the push its own mark asks for, never skipped.
  const unsigned parts = live_.takeDirty();
  const std::uint64_t chatTo = live_.lastChatId();
  const std::uint64_t deletionsTo = live_.lastDeletion();
  if (streams_.empty()) {
    chatSent_ = chatTo;
    deletionsSent_ = deletionsTo;
    return;
  }
  Push push;
  if (parts & LiveState::kStatus) publishStatus(push);
  if (parts & LiveState::kChat) publishChat(push, chatTo);
  if (parts & LiveState::kDeletions) publishDeletions(push, deletionsTo);
  if (parts & LiveState::kLeaderboard) publishLeaderboard(push);
  if (parts & LiveState::kCommands) publishCommands(push);
  if (parts & LiveState::kEvents) publishEvents(push);
  if (parts & LiveState::kOverlays) publishOverlays(push);

  // Copied: a stream dropped while sending leaves the list.
  const std::vector<StreamPtr> streams(streams_.begin(), streams_.end());
  for (const auto& [view, text] : push)
    for (const auto& stream : streams)
      if (stream->view == view) enqueue(stream, text);
}

void StreamHub::publishStatus(Push& push) {
  push.emplace_back(std::nullopt,
                    event("status", statusJson(live_.status(), backend_.systemsJson())));
}

// New lines: every one to the dashboards; to the chat overlays those of kind chat, gift or bot
// not deleted; to the alerts overlays an event per new alert line.
void StreamHub::publishChat(Push& push, std::uint64_t chatTo) {
  if (chatTo <= chatSent_) return;
  const std::vector<ChatItem> items = live_.chatBetween(chatSent_, chatTo);
  push.emplace_back(std::nullopt, event("chat", chatEventJson(items, false)));
  if (anyPublic(items) && overlayCounts_[OverlayView::chat] > 0)
    push.emplace_back(OverlayView::chat, event("chat", chatEventJson(items, true)));
  if (overlayCounts_[OverlayView::alerts] > 0)
    for (const ChatItem& item : items)
      if (item.isAlert()) {
        const Alert alert = alertOf(item);
        push.emplace_back(OverlayView::alerts, event(alert.event, alert.data));
      }
  chatSent_ = chatTo;
}

// Lines deleted since the last push, after the chat event: a line added and deleted within one
// interval comes marked on the dashboard and never reaches the chat overlay.
void StreamHub::publishDeletions(Push& push, std::uint64_t deletionsTo) {
  if (deletionsTo <= deletionsSent_) return;
  const std::vector<std::uint64_t> ids = live_.deletedBetween(deletionsSent_, deletionsTo);
  if (!ids.empty()) {
    const std::string data = deletedJson(ids);
    push.emplace_back(std::nullopt, event("deleted", data));
    if (overlayCounts_[OverlayView::chat] > 0)
      push.emplace_back(OverlayView::chat, event("deleted", data));
  }
  deletionsSent_ = deletionsTo;
}

// To the dashboards and the top overlays, at most once per leaderboard interval: a change
// within it is marked again and sent on a later round. Nobody to send it to: dropped.
void StreamHub::publishLeaderboard(Push& push) {
  const int topOverlays = overlayCounts_[OverlayView::top];
  const bool toDashboards = dashboards_ > 0;
  if (!toDashboards && topOverlays == 0) return;
  if (Clock::now() - lastBoard_ < config_.leaderboardInterval) {
    live_.markDirty(LiveState::kLeaderboard);
    return;
  }
  lastBoard_ = Clock::now();
  const auto board = backend_.leaderboardJson(kBoardSize);
  if (toDashboards) push.emplace_back(std::nullopt, event("leaderboard", board));
  if (topOverlays > 0) push.emplace_back(OverlayView::top, event("leaderboard", board));
}

void StreamHub::publishCommands(Push& push) {
  push.emplace_back(std::nullopt, event("commands", live_.commandsJson()));
}

// The dashboards' events object; to the event overlays one event per kind that changed.
void StreamHub::publishEvents(Push& push) {
  push.emplace_back(std::nullopt, event("events", live_.eventsJson()));
  const std::vector<OverlayEvent> now = live_.overlayEvents();
  for (const OverlayEvent& e : now) {
    const auto same = std::find(overlayEventsSent_.begin(), overlayEventsSent_.end(), e);
    if (same != overlayEventsSent_.end() || overlayCounts_[OverlayView::event] == 0) continue;
    push.emplace_back(OverlayView::event, event("event", overlayEventJson(e)));
  }
  overlayEventsSent_ = now;
}

void StreamHub::publishOverlays(Push& push) {
  push.emplace_back(std::nullopt, event("overlays", overlaysJson(overlayCounts_)));
}

void StreamHub::keepAlive() {
  keepAliveTimer_.expires_after(config_.keepAliveInterval);
  keepAliveTimer_.async_wait([this](ErrorCode ec) {
    if (ec) return;
    const auto ping = std::make_shared<const std::string>(": keep-alive\n\n");
    const std::vector<StreamPtr> streams(streams_.begin(), streams_.end());
    for (const auto& stream : streams) {
      // A write that has not finished in two rounds belongs to a page that stopped reading.
      if (stream->writing && Clock::now() - stream->writeSince > 2 * config_.keepAliveInterval)
        close(stream);
      else
        enqueue(stream, ping);
    }
    keepAlive();
  });
}

}  // namespace sk
