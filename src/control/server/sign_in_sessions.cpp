#include "control/server/sign_in_sessions.h"

#include <openssl/crypto.h>

#include "control/server/secrets.h"

namespace sk {

std::string SignInSessions::begin() {
  if (live_.size() >= kMaxSessions) {
    OPENSSL_cleanse(live_.front().data(), live_.front().size());
    live_.pop_front();
  }
  live_.push_back(random_());
  return live_.back();
}

bool SignInSessions::isLive(std::string_view session) const {
  bool found = false;
  // Every live session is compared, so the time does not tell which one matched.
  for (const std::string& s : live_) found = constantTimeEquals(session, s) || found;
  return found;
}

void SignInSessions::endAll() {
  for (std::string& s : live_) OPENSSL_cleanse(s.data(), s.size());
  live_.clear();
}

}  // namespace sk
