/*
 * Turns the room's state into the texts the server sends: full JSON for dashboards, reduced JSON
 * for overlays, and one HTML page. Most functions build their own JsonWriter and return its
 * finished text; those that are handed a writer append one object to a document under way, so
 * single events and snapshots share one shape. Nothing is kept between calls, so what a view
 * points to need only outlive the call. Parts that arrive as JSON are put in as they are and must
 * already be complete values.
 */
#include "control/server/payloads.h"

#include <nlohmann/json.hpp>

#include "util/percent_encoding.h"

namespace sk {
namespace {

// Counts public lines only: deleted lines, failures and channel events take none of the 50 places.
constexpr std::size_t kOverlayChatLines = 50;

// Writes a whole object, braces included, so it serves both as a document of its own and as an
// element of a snapshot's array.
void overlayEventMembers(JsonWriter& json, const OverlayEvent& event) {
  json.beginObject().key("kind").value(event.kind).key("running").value(event.running);
  json.key("entrants").value(event.entrants).endObject();
}

}  // namespace

// A deleted line still goes out with its text; only the flag tells the dashboard. The item's
// `count` and `repeat` are not sent.
void chatItemJson(JsonWriter& json, const ChatItem& item) {
  json.beginObject().key("id").value(static_cast<std::int64_t>(item.id));
  json.key("kind").value(chatKindName(item.kind)).key("name").value(item.name);
  json.key("text").value(item.text).key("gift");
  json.valueOrNull(item.gift);
  json.key("points");
  json.valueOrNull(item.points);
  json.key("deleted").value(item.deleted);
  json.endObject();
}

// Does not check isPublic() itself: both callers filter first, and this form has no `deleted`
// member by which a page could tell. Points are left out as well.
void publicChatItemJson(JsonWriter& json, const ChatItem& item) {
  json.beginObject().key("id").value(static_cast<std::int64_t>(item.id));
  json.key("name").value(item.name).key("text").value(item.text);
  json.key("kind").value(chatKindName(item.kind)).key("gift");
  json.valueOrNull(item.gift);
  json.endObject();
}

// A missing gift name becomes an empty string, while missing points become null.
std::string giftJson(const ChatItem& item) {
  JsonWriter json;
  json.beginObject().key("id").value(static_cast<std::int64_t>(item.id));
  json.key("name").value(item.name).key("gift").value(item.gift.value_or(""));
  json.key("points");
  json.valueOrNull(item.points);
  json.endObject();
  return json.take();
}

// Does not check isAlert(), so the caller has to pick the items. `count` is sent under a name that
// fits the kind: a host with count 12 gives "viewers": 12, a subscription with count 3 gives
// "months": 3, and a follow carries only id and name.
Alert alertOf(const ChatItem& item) {
  if (item.kind == ChatKind::gift) return {"gift", giftJson(item)};
  JsonWriter json;
  json.beginObject().key("id").value(static_cast<std::int64_t>(item.id));
  json.key("name").value(item.name);
  if (item.kind == ChatKind::subscription) json.key("months").value(item.count);
  if (item.kind == ChatKind::host) json.key("viewers").value(item.count);
  json.endObject();
  return {chatKindName(item.kind), json.take()};
}

std::string deletedJson(const std::vector<std::uint64_t>& ids) {
  JsonWriter json;
  json.beginObject().key("ids").beginArray();
  for (std::uint64_t id : ids) json.value(static_cast<std::int64_t>(id));
  json.endArray().endObject();
  return json.take();
}

std::string overlayEventJson(const OverlayEvent& event) {
  JsonWriter json;
  overlayEventMembers(json, event);
  return json.take();
}

// `systemsJson` is inserted raw, so an empty text here would leave "systems" without a value.
std::string statusJson(const StatusView& status, std::string_view systemsJson) {
  JsonWriter json;
  json.beginObject().key("connected").value(status.connected);
  json.key("reconnectAttempt").value(status.reconnectAttempt).key("nextTryMs");
  json.valueOrNull(status.nextTryMs);
  json.key("startedAt").value(status.startedAt).key("uptime");
  json.valueOrNull(status.uptime);
  json.key("systems").rawValue(systemsJson).key("lastFailure");
  json.valueOrNull(status.lastFailure);
  json.key("chatMode");
  json.valueOrNull(status.chatMode);
  json.key("warnings").beginArray();
  for (const std::string& warning : status.warnings) json.value(warning);
  json.endArray();
  json.endObject();
  return json.take();
}

std::string overlaysJson(const OverlayCounts& counts) {
  JsonWriter json;
  json.beginObject();
  for (OverlayView view : kOverlayViews) json.key(overlayViewName(view)).value(counts[view]);
  json.endObject();
  return json.take();
}

bool anyPublic(const std::vector<ChatItem>& items) {
  for (const ChatItem& item : items)
    if (item.isPublic()) return true;
  return false;
}

// With `publicOnly` and no public line the answer is an empty array; anyPublic() lets a caller
// find that out beforehand.
std::string chatEventJson(const std::vector<ChatItem>& items, bool publicOnly) {
  JsonWriter json;
  json.beginArray();
  for (const ChatItem& item : items) {
    if (!publicOnly) {
      chatItemJson(json, item);
    } else if (item.isPublic()) {
      publicChatItemJson(json, item);
    }
  }
  json.endArray();
  return json.take();
}

std::string snapshotJson(const SnapshotParts& parts) {
  // The commands part is kept as one object by the loop's side; its two members are this
  // object's own.
  const auto commands = nlohmann::json::parse(parts.commandsJson, nullptr, false);
  const auto member = [&](const char* name, const char* otherwise) {
    if (!commands.is_object() || !commands.contains(name)) return std::string(otherwise);
    return commands[name].dump();
  };
  JsonWriter json;
  json.beginObject().key("run").value(parts.run).key("pointsName").value(parts.pointsName);
  json.key("status").rawValue(statusJson(parts.status, parts.systemsJson));
  json.key("chat").beginArray();
  for (const ChatItem& item : parts.chat) chatItemJson(json, item);
  json.endArray();
  json.key("leaderboard").rawValue(parts.leaderboardJson);
  json.key("commands").rawValue(member("commands", "[]"));
  json.key("timedMessage").rawValue(member("timedMessage", "null"));
  json.key("timers").rawValue(member("timers", "[]"));
  // An empty text is no JSON value, so null takes its place. The leaderboard has no such fallback
  // and must arrive filled.
  json.key("events").rawValue(parts.eventsJson.empty() ? "null" : parts.eventsJson);
  json.key("overlays").rawValue(overlaysJson(parts.overlays));
  json.endObject();
  return json.take();
}

std::string overlaySnapshotJson(const SnapshotParts& parts) {
  // Collected newest first so that the limit drops the oldest, then written in reverse to restore
  // the order. With 80 public lines, the last 50 are sent, oldest first. The pointers stay good
  // because `parts` is not changed meanwhile.
  std::vector<const ChatItem*> shown;
  for (auto it = parts.chat.rbegin(); it != parts.chat.rend() && shown.size() < kOverlayChatLines;
       ++it)
    if (it->isPublic()) shown.push_back(&*it);
  JsonWriter json;
  json.beginObject().key("run").value(parts.run).key("pointsName").value(parts.pointsName);
  json.key("chat").beginArray();
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) publicChatItemJson(json, **it);
  json.endArray();
  json.key("leaderboard").rawValue(parts.leaderboardJson);
  json.key("events").beginArray();
  for (const OverlayEvent& e : parts.overlayEvents) overlayEventMembers(json, e);
  json.endArray().endObject();
  return json.take();
}

// The same text goes under "message" on success and "error" on failure, so a page finds just one
// of the two.
std::string actionAnswerJson(const ActionResult& result) {
  JsonWriter json;
  json.beginObject().key("ok").value(result.ok).key(result.ok ? "message" : "error");
  json.value(result.text).endObject();
  return json.take();
}

std::string sessionJson(std::string_view session) {
  JsonWriter json;
  json.beginObject().key("session").value(session).endObject();
  return json.take();
}

std::string okJson() {
  JsonWriter json;
  json.beginObject().key("ok").value(true).endObject();
  return json.take();
}

std::string overlayListPage(std::uint16_t port, std::string_view overlayKey) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/overlay/";
  // The key goes into a query string, so it is percent-encoded; the view names are fixed words and
  // need no encoding.
  const std::string key = percentEncode(overlayKey);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>streamkeeper overlays</title>"
      "<link rel=\"stylesheet\" href=\"/assets/dashboard.css\"></head>\n"
      "<body class=\"overlay-list\"><h1>Overlays</h1>\n"
      "<p>Add each as a browser source in OBS (or its peers); the addresses stay the same from "
      "run to run.</p>\n<ul>\n";
  // These texts go into the page unescaped, so an ampersand in them has to be written as an
  // entity.
  const auto about = [](OverlayView view) {
    switch (view) {
      case OverlayView::alerts:
        return "each gift, follow, subscription and host, one at a time (&amp;gifts=0, "
               "&amp;follows=0, &amp;subs=0, &amp;hosts=0 leave a kind out; &amp;seconds=N sets "
               "how long each shows)";
      case OverlayView::chat:
        return "the last chat lines (&amp;lines=N)";
      case OverlayView::top:
        return "the points leaderboard (&amp;count=N)";
      case OverlayView::event:
        return "the running lottery or giveaway";
    }
    // Reached only by a value that none of the cases names.
    return "";
  };
  for (OverlayView view : kOverlayViews) {
    const std::string name(overlayViewName(view));
    page += "<li><strong>" + name + "</strong>: " + about(view) + "<br><code>" + base + name +
            "?key=" + key + "</code></li>\n";
  }
  page += "</ul></body></html>\n";
  return page;
}

}  // namespace sk
