/*
 * Keeps waiting pieces in two rooms and decides, from the times it is handed, which may go, which
 * are too old and when to ask again. add() files pieces by answer, viewer and text, takeOut()
 * keeps those records in step as next() removes them, and sent() supplies the times the rate is
 * measured by. It takes no lock, so callers must serialize their calls.
 */
#include "loop/post_schedule.h"

#include <algorithm>
#include <utility>

namespace sk {

PostSchedule::PostSchedule(std::size_t perWindow, Clock::duration window, Clock::duration maxHold,
                           Bounds bounds)
    : perWindow_(std::max<std::size_t>(perWindow, 1)),
      window_(window),
      maxHold_(maxHold),
      bounds_(bounds) {
  // A zero bound would drop every piece it applies to, and a zero perWindow_ would let next() read
  // the front of an empty recent_.
  bounds_.piecesPerAnswer = std::max<std::size_t>(bounds_.piecesPerAnswer, 1);
  bounds_.piecesPerViewer = std::max<std::size_t>(bounds_.piecesPerViewer, 1);
}

PostSchedule::Added PostSchedule::add(std::vector<std::string> pieces, Clock::time_point now,
                                      const PostFrom& from) {
  Added added;
  if (pieces.empty()) return added;
  // Built before the cut below, so long texts that differ only in their dropped tail are not
  // merged; the prefix keeps the rooms apart.
  std::string key(from.room == PostRoom::operators ? "o" : "v");
  for (const std::string& piece : pieces) key += piece + '\n';
  if (byText_.contains(key)) {
    added.merged = true;
    return added;
  }
  if (pieces.size() > bounds_.piecesPerAnswer) {
    for (std::size_t i = bounds_.piecesPerAnswer; i < pieces.size(); ++i)
      added.dropped.push_back(std::move(pieces[i]));
    pieces.resize(bounds_.piecesPerAnswer);
  }
  const bool bounded = from.room == PostRoom::viewers && !from.viewer.empty();
  if (bounded) {
    const auto it = viewerPieces_.find(from.viewer);
    const std::size_t already = it == viewerPieces_.end() ? 0 : it->second;
    // All or nothing: with a bound of 5 and 3 waiting, 3 new pieces make 6 and all are dropped.
    if (already + pieces.size() > bounds_.piecesPerViewer) {
      for (std::string& piece : pieces) added.dropped.push_back(std::move(piece));
      return added;
    }
    viewerPieces_[from.viewer] = already + pieces.size();
  }
  added.answer = ++lastAnswer_;
  answers_[added.answer] = {key, bounded ? from.viewer : std::string(), pieces.size()};
  byText_[std::move(key)] = added.answer;
  std::deque<Waiting>& room = from.room == PostRoom::operators ? operators_ : viewers_;
  for (std::string& piece : pieces) room.push_back({now, std::move(piece), added.answer});
  return added;
}

PostSchedule::Piece PostSchedule::takeOut(Waiting&& waiting) {
  Piece piece{std::move(waiting.text), waiting.answer, false};
  const auto it = answers_.find(waiting.answer);
  if (it == answers_.end()) return piece;
  Answer& answer = it->second;
  if (!answer.viewer.empty()) {
    const auto viewer = viewerPieces_.find(answer.viewer);
    if (viewer != viewerPieces_.end() && --viewer->second == 0) viewerPieces_.erase(viewer);
  }
  // The last piece frees the key, so the same text can be queued again.
  if (--answer.waiting == 0) {
    piece.last = true;
    byText_.erase(answer.key);
    answers_.erase(it);
  }
  return piece;
}

PostSchedule::Turn PostSchedule::next(Clock::time_point now) {
  Turn turn;
  for (std::deque<Waiting>* room : {&operators_, &viewers_}) {
    // Each room is in order of arrival, so the first piece young enough ends the search.
    while (!room->empty() && now - room->front().given >= maxHold_) {
      turn.dropped.push_back(takeOut(std::move(room->front())));
      room->pop_front();
    }
  }
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  if (empty()) return turn;
  std::deque<Waiting>& first = operators_.empty() ? viewers_ : operators_;
  if (recent_.size() < perWindow_) {
    turn.post = takeOut(std::move(first.front()));
    first.pop_front();
    return turn;
  }
  Clock::time_point oldest = first.front().given;
  if (!viewers_.empty()) oldest = std::min(oldest, viewers_.front().given);
  // With a 30 s window and 60 s hold, a post sent at 10 s and a piece given at 5 s yield min(40,
  // 65) = 40 s.
  turn.wakeAt = std::min(recent_.front() + window_, oldest + maxHold_);
  return turn;
}

void PostSchedule::sent(Clock::time_point at) {
  recent_.push_back(at);
}

}  // namespace sk
