#include "chat_frames.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

namespace sim {

using ojson = nlohmann::ordered_json;

namespace {

std::string uuidish() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const uint64_t a = rng(), b = rng();
  char out[40];
  std::snprintf(out, sizeof out, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return out;
}

std::string createdAt() {
  using namespace std::chrono;
  return std::to_string(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

ojson sender(const std::string& displayName) {
  const std::string username = lowerAscii(displayName);
  return ojson{{"id", "sim-user-" + username},
               {"username", username},
               {"displayname", displayName},
               {"avatar", "https://avatar.invalid/default.png"},
               {"partnerStatus", "NONE"}};
}

std::string dataFrame(ojson element) {
  ojson frame{{"id", "1"},
              {"type", "data"},
              {"payload", {{"data", {{"streamMessageReceived", ojson::array({element})}}}}}};
  // Texts typed into the control API may hold broken UTF-8; the feed still carries something.
  return frame.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string chatTextFrame(const std::string& displayName, const std::string& text) {
  ojson e{{"type", "Message"},        {"id", uuidish()},      {"content", text},
          {"createdAt", createdAt()}, {"subLength", 0},       {"sender", sender(displayName)},
          {"role", "None"},           {"roomRole", "Member"}, {"subscribing", false}};
  return dataFrame(std::move(e));
}

std::string giftFrame(const std::string& displayName, const std::string& gift) {
  ojson e{{"type", "Gift"},
          {"id", uuidish()},
          {"gift", gift},
          {"amount", "1"},
          {"recentCount", 1},
          {"expireDuration", 0},
          {"sender", sender(displayName)},
          {"role", "None"},
          {"roomRole", "Member"},
          {"subscribing", false}};
  return dataFrame(std::move(e));
}

}  // namespace sim
