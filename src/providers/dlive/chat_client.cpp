/*
 * Posts chat messages as GraphQL requests over HTTP and judges the answers. Each post builds its
 * body and headers from the settings, sends them, and parses the reply. Transport failures and
 * replies that are not JSON become exceptions, while a refusal becomes a false result and a
 * rate-limited console line with the account key masked.
 */
#include "providers/dlive/chat_client.h"

#include <simdjson.h>

#include <cctype>
#include <string_view>

#include "util/ascii.h"
#include "util/errors.h"
#include "util/json_text.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr auto kRefusalQuietTime = std::chrono::minutes(1);
constexpr std::size_t kExcerptBytes = 160;

// The web client's own User-Agent: the service treats the bot's posts like a moderator's.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/73.0.3683.86 Safari/537.36";

std::string withoutSecret(std::string text, const std::string& secret) {
  // An empty search text matches at every position, so without this return the loop below would
  // keep inserting and never end.
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1))
    text.replace(at, secret.size(), "[auth key]");
  return text;
}

// The first errors[].message of a GraphQL answer, or nullopt when it has no "errors" member.
std::optional<std::string> graphqlError(simdjson::dom::element answer, std::string_view body) {
  simdjson::dom::element errors;
  // An answer that is not an object also ends up here as having no error, so a 200 with the body
  // [] counts as accepted.
  if (answer["errors"].get(errors) != simdjson::SUCCESS) return std::nullopt;
  std::string_view message;
  // simdjson carries a failed step through the chain, so an empty list, a null or an entry without
  // a text message falls through to the excerpt of the body. Its mere presence makes "errors" a
  // refusal.
  if (errors.at(0)["message"].get(message) == simdjson::SUCCESS) return std::string(message);
  return std::string(utf8Prefix(body, kExcerptBytes));
}

// A refusal of the bot's credential: the status says so, or the GraphQL error does.
bool refusesTheKey(long status, std::string_view detail) {
  if (status == 401 || status == 403) return true;
  // GraphQL services can report errors with status 200, so the text is searched as well. The word
  // stems cover several endings: "unauthori" matches both "Unauthorized" and "unauthorised".
  const std::string lower = asciiLower(detail);
  for (std::string_view word : {"unauthori", "unauthenticat", "not authori", "forbidden"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

// The query itself is not sent: the hash under persistedQuery stands for it and must be one the
// service knows.
std::string chatPostBody(const std::string& streamer, const std::string& message,
                         const std::string& persistedQueryHash) {
  JsonWriter json;
  json.reserve(256 + message.size());
  json.beginObject();
  json.key("operationName").value("SendStreamChatMessage");
  json.key("variables").beginObject();
  json.key("input").beginObject();
  json.key("streamer").value(streamer);
  json.key("message").value(message);
  json.key("roomRole").value("Moderator");
  json.key("subscribing").value(true);
  // Closes input and then variables; the writer's calls must mirror the nesting opened above.
  json.endObject().endObject();
  json.key("extensions").beginObject();
  json.key("persistedQuery").beginObject();
  json.key("version").value(1);
  json.key("sha256Hash").value(persistedQueryHash);
  json.endObject().endObject();
  json.endObject();
  return json.take();
}

std::vector<HttpHeader> chatPostHeaders(const Settings& settings) {
  // The origin must come without a trailing slash, since the Referer below adds its own.
  const std::string& origin = settings.endpoints.siteOrigin;
  return {
      {"accept", "*/*"},
      {"authorization", settings.botAccountAuthKey},
      {"content-type", "application/json"},
      {"fingerprint", ""},
      {"gacid", "undefined"},
      {"Origin", origin},
      {"Referer", origin + "/" + settings.streamerDLiveDisplayName},
      {"User-Agent", kUserAgent},
  };
}

// The HTTP client, settings and console are kept as references and must outlive this object.
// Settings are read anew for each post.
GraphqlChatClient::GraphqlChatClient(HttpClient& http, const Settings& settings, Console& console,
                                     Clock clock)
    : http_(http),
      settings_(settings),
      console_(console),
      refusals_(kRefusalQuietTime, std::move(clock)) {}

void GraphqlChatClient::sendMessage(const std::string& text) {
  // The result is dropped on purpose of the interface: a refusal has already been reported, and
  // only exceptions reach the caller.
  deliver(text);
}

bool GraphqlChatClient::deliver(const std::string& text) {
  const std::string body =
      chatPostBody(settings_.streamerBlockchainUsername, text, settings_.persistedQuery);
  HttpResponse response;
  try {
    response = http_.post(settings_.endpoints.chatApiEndpoint, chatPostHeaders(settings_), body);
  } catch (const HttpFailure& failure) {
    throw PostFailure(std::string("Chat post failed: ") + failure.what());
  }

  // The parsed answer points into the parser's memory and is valid until this thread parses again,
  // so graphqlError hands back copies. One parser per thread reuses its buffers without sharing
  // them.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element answer;
  if (parser.parse(response.body).get(answer) != simdjson::SUCCESS) {
    throw PostFailure("Chat post failed: the service answered " + std::to_string(response.status) +
                      " with a body that is not JSON");
  }
  const bool statusOk = response.status >= 200 && response.status < 300;
  std::optional<std::string> error = graphqlError(answer, response.body);
  // Both must hold: a 200 with an "errors" member is refused, and so is a 500 without one.
  if (statusOk && !error) return true;
  reportRefusal(response.status,
                error ? *error : std::string(utf8Prefix(response.body, kExcerptBytes)));
  return false;
}

void GraphqlChatClient::reportRefusal(long status, const std::string& detail) {
  std::string line = "Chat post refused by the service: " + std::to_string(status) + " " +
                     consoleSafe(withoutSecret(detail, settings_.botAccountAuthKey));
  // After a bad key every post is refused alike, and the one line a minute must say what to fix.
  if (refusesTheKey(status, detail)) line += " - check botAccountAuthKey in config.ini";
  line += " (repeats are held back for a minute)";
  // The finished line is also the limiter's key, so it must be complete, with both suffixes,
  // before this call. A different status or detail makes a different line.
  if (!refusals_.allow(line)) return;
  console_.failureNow(line);
}

}  // namespace sk
