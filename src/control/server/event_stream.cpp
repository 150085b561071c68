// The pages' live streams (server-sent events): each starts with a snapshot, then gets at most
// one push per flush interval with what changed; a page that stops reading is dropped.
#include <boost/asio/write.hpp>

#include "control/server/http_session.h"

namespace sk {

namespace {

constexpr std::size_t kBoardSize = 50;

}  // namespace

std::shared_ptr<const std::string> ControlServer::Impl::event(std::string_view name,
                                                              std::string_view data) {
  std::string text;
  text.reserve(data.size() + name.size() + config_.run.size() + 40);
  text.append("id: ").append(config_.run).append("-").append(std::to_string(++sequence_));
  text.append("\nevent: ").append(name).append("\ndata: ").append(data).append("\n\n");
  return std::make_shared<const std::string>(std::move(text));
}

std::string ControlServer::Impl::snapshot(bool forOverlay) {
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

// `counted`: whether the text counts against the slow-reader bound. The head and the snapshot
// do not: a long chat makes a large snapshot, which is no backlog of a page that stopped reading.
void ControlServer::Impl::enqueue(const std::shared_ptr<EventStream>& stream,
                                  std::shared_ptr<const std::string> text, bool counted) {
  if (stream->closed) return;
  if (counted && stream->queued - stream->exempt + text->size() > config_.streamBufferLimit)
    return closeStream(stream);
  stream->queued += text->size();
  if (!counted) stream->exempt += text->size();
  stream->queue.push_back(std::move(text));
  writeNext(stream);
}

void ControlServer::Impl::writeNext(const std::shared_ptr<EventStream>& stream) {
  if (stream->writing || stream->queue.empty() || stream->closed) return;
  stream->writing = true;
  stream->writeSince = Clock::now();
  auto text = stream->queue.front();
  asio::async_write(stream->session->socket(), asio::buffer(*text),
                    [this, stream, text](beast::error_code ec, std::size_t) {
                      stream->writing = false;
                      if (stream->closed) return;
                      // A page that went away: no failure of the bot's.
                      if (ec) return closeStream(stream);
                      stream->queued -= text->size();
                      stream->exempt -= std::min(stream->exempt, text->size());
                      stream->queue.pop_front();
                      writeNext(stream);
                    });
}

// A page that goes away is noticed at once, so the overlay counts stay true.
void ControlServer::Impl::watchClose(const std::shared_ptr<EventStream>& stream) {
  stream->session->socket().async_read_some(asio::buffer(stream->readBuffer),
                                            [this, stream](beast::error_code ec, std::size_t) {
                                              if (stream->closed) return;
                                              if (ec) return closeStream(stream);
                                              watchClose(stream);
                                            });
}

void ControlServer::Impl::openStream(const std::shared_ptr<HttpSession>& session,
                                     std::optional<OverlayView> view) {
  const bool full = view ? overlayCounts_[*view] >= kStreamsPerOverlayView
                         : dashboards_.load() >= kDashboardStreams;
  if (full) return session->send(refusalResponse(503, "Too many pages of this kind are open"));
  // Watched before the marks are taken: a mark made while nothing was watched told nobody, and
  // one left between the push below and the watching would stay unsent, and every later mark,
  // finding it there, would wait on it too: this page and every other would get nothing more.
  live_.setWatched(true);
  // Everything changed so far goes to the open pages first, so the new page's snapshot and the
  // events after it neither miss nor repeat a chat line.
  publishChanges();
  session->stream().expires_never();
  auto stream = std::make_shared<EventStream>();
  stream->session = session;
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

void ControlServer::Impl::closeStream(const std::shared_ptr<EventStream>& stream) {
  if (stream->closed) return;
  stream->closed = true;
  stream->session->close();
  streams_.remove(stream);
  if (stream->view)
    --overlayCounts_[*stream->view];
  else
    --dashboards_;
  live_.setWatched(!streams_.empty());
  live_.markDirty(LiveState::kOverlays);
}

void ControlServer::Impl::closeDashboardStreams() {
  const std::vector<std::shared_ptr<EventStream>> streams(streams_.begin(), streams_.end());
  for (const auto& stream : streams)
    if (!stream->view) closeStream(stream);
}

void ControlServer::Impl::scheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  flushTimer_->expires_at(std::max(Clock::now(), lastFlush_ + config_.flushInterval));
  flushTimer_->async_wait([this](beast::error_code ec) {
    flushScheduled_ = false;
    if (!ec) publishChanges();
  });
}

void ControlServer::Impl::publishChanges() {
  lastFlush_ = Clock::now();
  // The marks are taken before the counts are read, and a count only moves on with its mark: a
  // line counted but not yet marked waits for the push its own mark asks for, never skipped.
  unsigned parts = live_.takeDirty();
  const std::uint64_t chatTo = live_.lastChatId();
  const std::uint64_t deletionsTo = live_.lastDeletion();
  if (streams_.empty()) {
    chatSent_ = chatTo;
    deletionsSent_ = deletionsTo;
    return;
  }
  const int topOverlays = overlayCounts_[OverlayView::top];
  const bool boardWanted = dashboards_ > 0 || topOverlays > 0;
  if ((parts & LiveState::kLeaderboard) && boardWanted &&
      Clock::now() - lastBoard_ < config_.leaderboardInterval) {
    parts &= ~LiveState::kLeaderboard;
    live_.markDirty(LiveState::kLeaderboard);  // sent on a later round
  }

  // Each event with the view it goes to (none: the dashboards).
  std::vector<std::pair<std::optional<OverlayView>, std::shared_ptr<const std::string>>> out;
  if (parts & LiveState::kStatus)
    out.emplace_back(std::nullopt,
                     event("status", statusJson(live_.status(), backend_.systemsJson())));
  if ((parts & LiveState::kChat) && chatTo > chatSent_) {
    const std::vector<ChatItem> items = live_.chatBetween(chatSent_, chatTo);
    out.emplace_back(std::nullopt, event("chat", chatEventJson(items, false)));
    if (anyPublic(items) && overlayCounts_[OverlayView::chat] > 0)
      out.emplace_back(OverlayView::chat, event("chat", chatEventJson(items, true)));
    if (overlayCounts_[OverlayView::alerts] > 0)
      for (const ChatItem& item : items)
        if (item.isAlert()) {
          const Alert alert = alertOf(item);
          out.emplace_back(OverlayView::alerts, event(alert.event, alert.data));
        }
    chatSent_ = chatTo;
  }
  // Lines deleted since the last push, after the chat event: a line added and deleted within one
  // interval comes marked on the dashboard and never reaches the chat overlay.
  if ((parts & LiveState::kDeletions) && deletionsTo > deletionsSent_) {
    const std::vector<std::uint64_t> ids = live_.deletedBetween(deletionsSent_, deletionsTo);
    if (!ids.empty()) {
      const std::string data = deletedJson(ids);
      out.emplace_back(std::nullopt, event("deleted", data));
      if (overlayCounts_[OverlayView::chat] > 0)
        out.emplace_back(OverlayView::chat, event("deleted", data));
    }
    deletionsSent_ = deletionsTo;
  }
  if ((parts & LiveState::kLeaderboard) && boardWanted) {
    lastBoard_ = Clock::now();
    const auto board = backend_.leaderboardJson(kBoardSize);
    if (dashboards_ > 0) out.emplace_back(std::nullopt, event("leaderboard", board));
    if (topOverlays > 0) out.emplace_back(OverlayView::top, event("leaderboard", board));
  }
  if (parts & LiveState::kCommands)
    out.emplace_back(std::nullopt, event("commands", live_.commandsJson()));
  if (parts & LiveState::kEvents) {
    out.emplace_back(std::nullopt, event("events", live_.eventsJson()));
    const std::vector<OverlayEvent> now = live_.overlayEvents();
    for (const OverlayEvent& e : now) {
      const auto same = std::find(overlayEventsSent_.begin(), overlayEventsSent_.end(), e);
      if (same != overlayEventsSent_.end() || overlayCounts_[OverlayView::event] == 0) continue;
      out.emplace_back(OverlayView::event, event("event", overlayEventJson(e)));
    }
    overlayEventsSent_ = now;
  }
  if (parts & LiveState::kOverlays)
    out.emplace_back(std::nullopt, event("overlays", overlaysJson(overlayCounts_)));

  // Copied: a stream dropped while sending leaves the list.
  const std::vector<std::shared_ptr<EventStream>> streams(streams_.begin(), streams_.end());
  for (const auto& [view, text] : out)
    for (const auto& stream : streams)
      if (stream->view == view) enqueue(stream, text);
}

void ControlServer::Impl::keepAlive() {
  keepAliveTimer_->expires_after(config_.keepAliveInterval);
  keepAliveTimer_->async_wait([this](beast::error_code ec) {
    if (ec) return;
    const auto ping = std::make_shared<const std::string>(": keep-alive\n\n");
    const std::vector<std::shared_ptr<EventStream>> streams(streams_.begin(), streams_.end());
    for (const auto& stream : streams) {
      // A write that has not finished in two rounds belongs to a page that stopped reading.
      if (stream->writing && Clock::now() - stream->writeSince > 2 * config_.keepAliveInterval)
        closeStream(stream);
      else
        enqueue(stream, ping);
    }
    keepAlive();
  });
}

}  // namespace sk
