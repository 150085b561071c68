/*
 * Builds the JSON texts that the simulated feed sends, one function per kind of element. Each
 * builder fills an ordered element, adds the sender block where the kind has one, and hands it to
 * dataFrame, which wraps it in the subscription envelope and serialises it. The results are plain
 * text: the WebSocket framing happens later, in the feed. Nothing is shared between calls but a
 * random engine per thread, so the builders can run on several threads at once.
 */
#include "chat_frames.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

namespace sim {

using ojson = nlohmann::ordered_json;

namespace {

// Two 64-bit draws fill the 8-4-4-4-12 groups: a gives the first 32, 16 and 16 bits, b the last 16
// and 48. No version or variant bits are set, so it only looks like a UUID.
std::string uuidish() {
  // One engine per thread, seeded on first use, needs no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const uint64_t a = rng(), b = rng();
  char out[40];
  std::snprintf(out, sizeof out, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return out;
}

// Sent as a string because the count is past 2^53, where a reader that keeps numbers as doubles
// would lose the last digits.
std::string createdAt() {
  using namespace std::chrono;
  return std::to_string(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

// The members the subscription's VStreamChatSenderInfoFrag asks for.
void addSender(ojson& element, const std::string& displayName, const SenderStanding& standing) {
  // The id follows from the lower-cased name, so "Bob" and "bob" are one account with two display
  // names.
  const std::string username = lowerAscii(displayName);
  element["sender"] = ojson{{"id", "sim-user-" + username},
                            {"username", username},
                            {"displayname", displayName},
                            {"avatar", "https://avatar.invalid/default.png"},
                            {"partnerStatus", "NONE"}};
  element["role"] = standing.role;
  element["roomRole"] = standing.roomRole;
  element["subscribing"] = standing.subscribing;
}

// The element goes into a list of one, and the frame id "1" is the id that the feed demands of a
// client's start frame.
std::string dataFrame(ojson element) {
  ojson frame{{"id", "1"},
              {"type", "data"},
              {"payload", {{"data", {{"streamMessageReceived", ojson::array({element})}}}}}};
  // Texts typed into the control API may hold broken UTF-8; the feed still carries something.
  return frame.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// A channel event from a viewer, who stands as an ordinary member.
std::string eventFrame(ojson element, const std::string& displayName) {
  addSender(element, displayName, {});
  return dataFrame(std::move(element));
}

}  // namespace

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

IdentifiedFrame chatText(const std::string& displayName, const std::string& text,
                         const SenderStanding& standing) {
  // Kept apart from the element because the caller gets it back beside the frame.
  const std::string id = uuidish();
  ojson e{{"type", "Message"},
          {"id", id},
          {"content", text},
          {"createdAt", createdAt()},
          {"subLength", 0}};
  addSender(e, displayName, standing);
  return {id, dataFrame(std::move(e))};
}

std::string chatTextFrame(const std::string& displayName, const std::string& text) {
  return chatText(displayName, text).text;
}

std::string giftFrame(const std::string& displayName, const std::string& gift) {
  ojson e{{"type", "Gift"}, {"id", uuidish()},  {"gift", gift},
          {"amount", "1"},  {"recentCount", 1}, {"expireDuration", 0}};
  addSender(e, displayName, {});
  return dataFrame(std::move(e));
}

std::string followFrame(const std::string& displayName) {
  return eventFrame(ojson{{"type", "Follow"}, {"id", uuidish()}}, displayName);
}

std::string subscriptionFrame(const std::string& displayName, long long months) {
  // The service writes the month count as a string of digits.
  return eventFrame(
      ojson{{"type", "Subscription"}, {"id", uuidish()}, {"month", std::to_string(months)}},
      displayName);
}

std::string hostFrame(const std::string& displayName, long long viewers) {
  return eventFrame(ojson{{"type", "Host"}, {"id", uuidish()}, {"viewer", viewers}}, displayName);
}

std::string deletionFrame(const std::vector<std::string>& ids) {
  return dataFrame(ojson{{"type", "Delete"}, {"ids", ids}});
}

std::string banFrame(const std::string& displayName) {
  return eventFrame(ojson{{"type", "Ban"}, {"id", uuidish()}}, displayName);
}

std::string moderatorFrame(const std::string& displayName, bool add) {
  return eventFrame(ojson{{"type", "Mod"}, {"id", uuidish()}, {"add", add}}, displayName);
}

std::string chatModeFrame(const std::string& mode) {
  return dataFrame(ojson{{"type", "ChatMode"}, {"mode", mode}});
}

}  // namespace sim
