#pragma once
// The dashboard's sessions: each sign-in with the control token makes a new one, at most
// kMaxSessions live (a sign-in past that ends the oldest), and sign-out ends them all. Kept in
// memory only, so they all end with the run. Used on the server's thread only.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace sk {

class SignInSessions {
 public:
  static constexpr std::size_t kMaxSessions = 32;
  using RandomSource = std::function<std::string()>;  // 64 lower-case hex digits

  explicit SignInSessions(RandomSource random) : random_(std::move(random)) {}

  // A new session.
  std::string begin();
  // Constant-time against each live session.
  bool isLive(std::string_view session) const;
  void endAll();
  std::size_t size() const { return live_.size(); }

 private:
  RandomSource random_;
  std::deque<std::string> live_;  // oldest first
};

}  // namespace sk
