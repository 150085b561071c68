#pragma once
// The control room's connection budget: how many connections the server holds at once, and who
// may take the last of them. A general share serves anyone; a reserve on top of it serves only a
// signed-in request or a sign-in (the session checks that once the head is in), so idle sockets
// and overlay pages cannot lock the dashboard out. Both are fitted to the process's descriptor
// limit at each accept. With every place taken, the oldest reserved connection that has sent
// nothing yet is closed to make room. It also times the listener's pause after a failed accept.
// Used on the server's thread only: the listener admits on it, and a seat is given back where
// its connection ends, on that thread (or, once the thread has stopped, by whoever ends the
// server). No lock.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

namespace sk {

// Connections: a general share, and a reserve only a signed-in request (or a sign-in) may use.
struct ConnectionLimits {
  std::size_t general = 64;
  std::size_t reserve = 8;
  std::size_t total() const { return general + reserve; }
};

// Descriptors kept for the rest of the bot (feed, files, speech, clients).
inline constexpr std::size_t kDescriptorReserve = 48;
inline constexpr std::size_t kConnectionReserve = 8;

// The limits for `wanted` general connections under a descriptor limit of `descriptors` (none:
// no limit).
ConnectionLimits connectionLimits(std::size_t wanted, std::optional<std::size_t> descriptors);

// A connection seated in the reserve, as the budget sees it.
class ReservedConnection {
 public:
  // Has sent nothing since it was accepted (or last answered): it may be closed to make room.
  virtual bool idle() const = 0;
  virtual void close() = 0;

 protected:
  ~ReservedConnection() = default;
};

class ConnectionBudget {
 public:
  // One connection's place in the budget, given back when it is destroyed. Move-only.
  class Seat {
   public:
    Seat(Seat&& other) noexcept;
    Seat& operator=(Seat&& other) noexcept;
    Seat(const Seat&) = delete;
    ~Seat();
    // Taken from the reserve: only a signed-in request or a sign-in is served on it.
    bool reserved() const { return reserved_; }

   private:
    friend class ConnectionBudget;
    Seat(ConnectionBudget* budget, bool reserved) : budget_(budget), reserved_(reserved) {}
    ConnectionBudget* budget_;
    bool reserved_;
  };

  // `wanted`: the general connections asked for ([dashboard] maxConnections).
  explicit ConnectionBudget(std::size_t wanted) : wanted_(wanted) {}
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // A connection was accepted: the accept pause starts over, the limits are fitted to
  // `descriptors` (read at each accept: the limit can change while the bot runs), and it gets a
  // seat in the general share, else in the reserve; with both full, the oldest reserved
  // connection still idle is closed to make room for it. None: refuse it at once.
  std::optional<Seat> admit(std::optional<std::size_t> descriptors);
  // Keeps a connection seated in the reserve, so that a later admit may close it while idle.
  void holdInReserve(std::weak_ptr<ReservedConnection> connection);
  // After a failed accept (out of descriptors): how long to wait before accepting again, 100 ms
  // doubling to 1 s while the failures last.
  std::chrono::milliseconds pauseAfterFailedAccept();

  // Connections seated now.
  std::size_t open() const { return open_; }
  const ConnectionLimits& limits() const { return limits_; }

 private:
  bool closeIdleReserved();

  std::size_t wanted_;
  ConnectionLimits limits_;
  std::size_t open_ = 0;
  std::chrono::milliseconds acceptPause_{0};
  std::deque<std::weak_ptr<ReservedConnection>> reserved_;  // oldest first
};

}  // namespace sk
