/*
 * Counts the server's open connections and decides whether a new one gets a place, and in which
 * share. admit refits the limits, counts the connection and hands out a Seat, whose destruction
 * lowers the count again. Reserved connections are listed by weak pointer, so the list does not
 * keep them alive.
 */
#include "control/server/connection_budget.h"

#include <algorithm>
#include <utility>

namespace sk {

namespace {

constexpr std::chrono::milliseconds kFirstAcceptPause{100};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

}  // namespace

ConnectionLimits connectionLimits(std::size_t wanted, std::optional<std::size_t> descriptors) {
  ConnectionLimits limits;
  limits.reserve = kConnectionReserve;
  limits.general = std::max<std::size_t>(wanted, 1);
  if (descriptors) {
    const std::size_t room =
        *descriptors > kDescriptorReserve ? *descriptors - kDescriptorReserve : 2;
    // With 64 wanted and 100 descriptors, room is 52; the total of 72 does not fit, so the reserve
    // stays 8 and general falls to 44.
    if (limits.total() > room) {
      limits.reserve = std::min(kConnectionReserve, room / 2);
      limits.general = std::max<std::size_t>(room - limits.reserve, 1);
    }
  }
  return limits;
}

ConnectionBudget::Seat::Seat(Seat&& other) noexcept
    : budget_(other.budget_), reserved_(other.reserved_) {
  // The moved-from seat must not give the same place back a second time.
  other.budget_ = nullptr;
}

ConnectionBudget::Seat& ConnectionBudget::Seat::operator=(Seat&& other) noexcept {
  if (this != &other) {
    // The place held so far is given back before the other is taken over.
    if (budget_) --budget_->open_;
    budget_ = std::exchange(other.budget_, nullptr);
    reserved_ = other.reserved_;
  }
  return *this;
}

ConnectionBudget::Seat::~Seat() {
  if (budget_) --budget_->open_;
}

std::optional<ConnectionBudget::Seat> ConnectionBudget::admit(
    std::optional<std::size_t> descriptors) {
  acceptPause_ = std::chrono::milliseconds(0);
  limits_ = connectionLimits(wanted_, descriptors);
  if (open_ >= limits_.total() && !closeIdleReserved()) return std::nullopt;
  // Judged before this connection is counted: with a general share of 64, the 65th is the first in
  // the reserve.
  const bool reserved = open_ >= limits_.general;
  while (!reserved_.empty() && reserved_.front().expired()) reserved_.pop_front();
  ++open_;
  return Seat(this, reserved);
}

void ConnectionBudget::holdInReserve(std::weak_ptr<ReservedConnection> connection) {
  reserved_.push_back(std::move(connection));
}

std::chrono::milliseconds ConnectionBudget::pauseAfterFailedAccept() {
  // Failures in a row wait 100, 200, 400, 800 and then 1000 ms; admit sets the pause back to 0.
  acceptPause_ = acceptPause_.count() == 0 ? kFirstAcceptPause
                                           : std::min(acceptPause_ * 2, kLongestAcceptPause);
  return acceptPause_;
}

// Idle sockets must not hold the reserve: the oldest reserved connection that has sent nothing
// yet makes room for the new one, which may be the dashboard's. One found busy is no longer
// watched.
bool ConnectionBudget::closeIdleReserved() {
  while (!reserved_.empty()) {
    const auto oldest = reserved_.front().lock();
    reserved_.pop_front();
    if (oldest && oldest->idle()) {
      oldest->close();
      return true;
    }
  }
  return false;
}

}  // namespace sk
