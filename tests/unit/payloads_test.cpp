// The JSON the pages read for the channel's events: the dashboard's chat items (every kind, the
// deleted mark), the alerts overlay's events, what the chat overlay and its snapshot leave out,
// and the status's chat mode.
#include "control/server/payloads.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sk {
namespace {

using json = nlohmann::json;

ChatItem item(std::uint64_t id, ChatKind kind, std::string name, std::string text,
              std::int64_t count = 0) {
  ChatItem line;
  line.id = id;
  line.kind = kind;
  line.name = std::move(name);
  line.text = std::move(text);
  line.count = count;
  // The service id and account name get recognisable prefixes, so that a test can search the JSON
  // for them and notice a leak.
  line.serviceId = "service-id-" + std::to_string(id);
  line.username = "account-" + std::to_string(id);
  return line;
}

// Takes the line by value, so the caller's item stays unmarked.
ChatItem deleted(ChatItem line) {
  line.deleted = true;
  line.deletedAt = 1;
  return line;
}

TEST(Payloads, TheDashboardsChatItemNamesItsKindAndDeletionAndNoServiceDetail) {
  const ChatItem items[] = {
      item(1, ChatKind::follow, "Ann", "followed"),
      item(2, ChatKind::subscription, "Ann", "subscribed for 3 months", 3),
      item(3, ChatKind::host, "Ann", "is hosting with 25 viewers", 25),
      item(4, ChatKind::ban, "Ann", "was banned"),
      item(5, ChatKind::moderator, "Ann", "is now a moderator"),
      item(6, ChatKind::chatMode, "", "Chat mode: FOLLOWONLY"),
      deleted(item(7, ChatKind::chat, "Ann", "gone")),
  };
  // Runs parallel to items: the name at each index is what the item at that index must report as
  // its kind, so both lists have to be extended together.
  const char* kinds[] = {"follow", "subscription", "host", "ban", "moderator", "chatMode", "chat"};
  // The flag false asks for the dashboard's form, which keeps events and deleted lines; the
  // overlay test below passes true.
  const json all = json::parse(chatEventJson({std::begin(items), std::end(items)}, false));
  ASSERT_EQ(all.size(), std::size(items));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(kinds[i]);
    const json& got = all[i];
    EXPECT_EQ(got["kind"], kinds[i]);
    EXPECT_EQ(got["text"], items[i].text);
    EXPECT_EQ(got["name"], items[i].name);
    EXPECT_EQ(got["deleted"], items[i].deleted);
    EXPECT_TRUE(got["gift"].is_null());
    // The exact member count makes a field added to the payload fail here, so that sending more to
    // the page is a deliberate step.
    EXPECT_EQ(got.size(), 7u) << got.dump();
    EXPECT_EQ(got.dump().find("service-id"), std::string::npos);
    EXPECT_EQ(got.dump().find("account-"), std::string::npos);
  }
}

TEST(Payloads, EachAlertKindHasItsEventAndNumbers) {
  ChatItem gift = item(4, ChatKind::gift, "Dee", "sent a LEMON");
  gift.gift = "LEMON";
  gift.points = 10;
  struct Case {
    ChatItem line;
    const char* event;
    json data;
  };
  // The same count field appears under a name that fits the kind: months for a subscription,
  // viewers for a host. Follow has neither, and a gift carries its code and points instead.
  const Case cases[] = {
      {item(1, ChatKind::follow, "Ann", "followed"), "follow", {{"id", 1}, {"name", "Ann"}}},
      {item(2, ChatKind::subscription, "Ben", "subscribed for 3 months", 3),
       "subscription",
       {{"id", 2}, {"name", "Ben"}, {"months", 3}}},
      {item(3, ChatKind::host, "Cy", "is hosting with 25 viewers", 25),
       "host",
       {{"id", 3}, {"name", "Cy"}, {"viewers", 25}}},
      {gift, "gift", {{"id", 4}, {"name", "Dee"}, {"gift", "LEMON"}, {"points", 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_TRUE(c.line.isAlert());
    const Alert alert = alertOf(c.line);
    EXPECT_EQ(alert.event, c.event);
    // Both sides are compared as parsed JSON, so member order and blanks in the alert's text do
    // not matter.
    EXPECT_EQ(json::parse(alert.data), c.data);
  }
}

TEST(Payloads, TheChatOverlayGetsNoEventAndNoDeletedLine) {
  ChatItem gift = item(3, ChatKind::gift, "Gus", "sent a LEMON");
  gift.gift = "LEMON";
  // Ids run from 1 while indexes run from 0, so items[1] is the deleted line with id 2.
  const std::vector<ChatItem> items = {
      item(1, ChatKind::chat, "Ann", "kept"),
      deleted(item(2, ChatKind::chat, "Ann", "deleted")),
      gift,
      item(4, ChatKind::bot, "Bot", "answer"),
      item(5, ChatKind::follow, "Ben", "followed"),
      item(6, ChatKind::ban, "Ann", "was banned"),
      item(7, ChatKind::failure, "", "Could not save"),
  };
  std::vector<std::uint64_t> ids;
  for (const json& line : json::parse(chatEventJson(items, true))) ids.push_back(line["id"]);
  // Chat, gift and bot lines remain. The deleted line, the follow, the ban and the failure message
  // are left out.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3, 4}));
  // These indexes are ids 2, 5, 6 and 7, exactly the lines left out above, so anyPublic must agree
  // with the filter in chatEventJson.
  EXPECT_FALSE(anyPublic({items[1], items[4], items[5], items[6]}));

  SnapshotParts parts;
  parts.leaderboardJson = "[]";
  parts.chat = items;
  // The list is emptied because the loop below appends; the ids collected earlier would otherwise
  // remain in front.
  ids.clear();
  const json overlay = json::parse(overlaySnapshotJson(parts));
  for (const json& line : overlay["chat"]) ids.push_back(line["id"]);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3, 4})) << "a reload brings no deleted line back";

  // The overlay's snapshot was built without these two parts. The dashboard's gets them as empty
  // objects, which also covers a commands part with no timers member.
  parts.systemsJson = "{}";
  parts.commandsJson = "{}";
  const json dashboard = json::parse(snapshotJson(parts));
  ASSERT_EQ(dashboard["chat"].size(), items.size()) << "the dashboard keeps them, marked";
  EXPECT_EQ(dashboard["chat"][1]["deleted"], true);
  EXPECT_EQ(dashboard["timers"], json::array()) << "no timers part yet: an empty list";

  parts.commandsJson =
      R"({"commands": [{"name": "!a", "text": "A", "level": "moderator", "cooldown": 5,
          "userCooldown": 0, "cost": 0, "cooldownAnswer": false, "aliases": ["!b"], "count": 2}],
          "timers": [{"name": "t", "minutes": 5, "minLines": 1, "on": false, "texts": ["x"]}],
          "timedMessage": null})";
  const json withTimers = json::parse(snapshotJson(parts));
  // One commands part feeds two members of the snapshot: its commands and timers lists are taken
  // out and placed at the top level, unchanged.
  EXPECT_EQ(withTimers["commands"], json::parse(parts.commandsJson)["commands"]);
  EXPECT_EQ(withTimers["timers"], json::parse(parts.commandsJson)["timers"]);
  // The same parts, now with timers filled in, go to the overlay function, so the absence comes
  // from what it leaves out and not from missing input.
  EXPECT_FALSE(json::parse(overlaySnapshotJson(parts)).contains("timers"))
      << "no overlay is told the commands or the timers";
}

TEST(Payloads, TheStatusNamesTheChatModeOnceKnownAndDeletionsByTheirIds) {
  StatusView status;
  // Before a mode is known the member is present and null, which lets the page tell an unknown
  // mode from a named one.
  EXPECT_TRUE(json::parse(statusJson(status, "{}"))["chatMode"].is_null());
  status.chatMode = "FOLLOWONLY";
  EXPECT_EQ(json::parse(statusJson(status, "{}"))["chatMode"], "FOLLOWONLY");
  // nlohmann::json reads a brace list of pairs that start with a string as an object, so the
  // expected value is {"ids": [2, 40]}.
  EXPECT_EQ(json::parse(deletedJson({2, 40})), (json{{"ids", {2, 40}}}));
}

}  // namespace
}  // namespace sk
