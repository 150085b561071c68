#pragma once
// When each waiting chat post may go out under a posting rate: at most `perWindow` posts in any
// window (30 s), and none held back longer than `maxHold` (a minute): an answer that late answers
// nothing, so it is dropped instead. Pure bookkeeping on the times it is told: the PostQueue's
// sender thread asks it what to do and tells it when a post went out. Not thread-safe: its owner
// locks.
//
// A chat can give the bot far more to say than the rate lets out, so a flood must not decide what
// the streamer's own commands get:
// - two rooms: the operators' answers (announcements and draw winners are answers to an operator)
//   go out before anything a viewer asked for, each room in the order given;
// - each answer may hold `piecesPerAnswer` pieces waiting, the rest of it is dropped;
// - each viewer may have `piecesPerViewer` pieces waiting; an answer that does not fit in whole is
//   dropped (the operators' room has no such bound);
// - an answer whose text already waits whole, in the same room, is merged into it: 30 viewers'
//   !help gives one help post.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sk {

enum class PostRoom { viewers, operators };

// Whom a post answers: the room it waits in, and the viewer (a user key; empty for none, as for
// the timers' and the events' posts, which the per-answer bound alone holds).
struct PostFrom {
  PostRoom room = PostRoom::viewers;
  std::string viewer;
};

class PostSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  struct Bounds {
    std::size_t piecesPerAnswer = 6;
    std::size_t piecesPerViewer = 6;
  };

  PostSchedule(std::size_t perWindow, Clock::duration window, Clock::duration maxHold,
               Bounds bounds);
  PostSchedule(std::size_t perWindow, Clock::duration window, Clock::duration maxHold)
      : PostSchedule(perWindow, window, maxHold, Bounds{}) {}

  // What became of an answer given to add().
  struct Added {
    std::uint64_t answer = 0;          // the number its pieces carry; 0 when none of it waits
    bool merged = false;               // the same text waited already: nothing of it was added
    std::vector<std::string> dropped;  // pieces over a bound, never to be sent
  };
  // An answer's pieces to send, given at `now`, kept together in its room.
  Added add(std::vector<std::string> pieces, Clock::time_point now, const PostFrom& from = {});
  Added add(std::string text, Clock::time_point now, const PostFrom& from = {}) {
    return add(std::vector<std::string>{std::move(text)}, now, from);
  }
  bool empty() const { return operators_.empty() && viewers_.empty(); }
  std::size_t waiting() const { return operators_.size() + viewers_.size(); }

  struct Piece {
    std::string text;
    std::uint64_t answer = 0;
    bool last = false;  // no other piece of its answer waits any more
  };
  struct Turn {
    std::vector<Piece> dropped;               // held back too long: never to be sent
    std::optional<Piece> post;                // to send now (then call sent())
    std::optional<Clock::time_point> wakeAt;  // else, when to ask again; none while empty
  };
  // What to do at `now`: first drop the posts held back too long, then hand out the next post
  // (the operators' room first) when the window has room for it, or say when to ask again (when
  // room comes, or when the oldest post is to be dropped, whichever is first).
  Turn next(Clock::time_point now);

  // The post handed out last has gone out (or failed) at `at`, the end of its request: counting
  // from the end keeps its arrival, whenever within the request it was, inside the window.
  void sent(Clock::time_point at);

 private:
  struct Waiting {
    Clock::time_point given;
    std::string text;
    std::uint64_t answer;
  };
  struct Answer {
    std::string key;     // room and whole text, for merging
    std::string viewer;  // empty: no viewer's bound
    std::size_t waiting = 0;
  };
  Piece takeOut(Waiting&& waiting);

  std::size_t perWindow_;
  Clock::duration window_;
  Clock::duration maxHold_;
  Bounds bounds_;
  std::deque<Waiting> operators_;         // in the order given
  std::deque<Waiting> viewers_;           // in the order given
  std::deque<Clock::time_point> recent_;  // when the posts of the last window went out
  std::uint64_t lastAnswer_ = 0;
  std::unordered_map<std::uint64_t, Answer> answers_;          // with a piece waiting
  std::unordered_map<std::string, std::uint64_t> byText_;      // Answer::key -> its number
  std::unordered_map<std::string, std::size_t> viewerPieces_;  // pieces waiting per viewer
};

}  // namespace sk
