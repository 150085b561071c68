/*
 * Writes the bot's state as JSON for the control room's pages, and looks up one viewer's balance
 * and account. The functions keep nothing between calls: each reads what it needs and returns a
 * finished result. Timers and the points ledger are read under their own locks, while commands,
 * events and steem accounts are read without one, so those calls belong on the thread that changes
 * that state.
 */
#include "control/room/state_view.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "commands/custom_commands_state.h"
#include "core/bot_state.h"
#include "timers/timers_state.h"
#include "util/json_text.h"

namespace sk {

std::string commandsSnapshotJson(BotState& state) {
  JsonWriter json;
  json.beginObject().key("commands").beginArray();
  for (const auto& [name, text] : state.commands) {
    json.beginObject().key("name").value(name).key("text").value(text);
    const CommandSettings* found = state.custom->settings.find(name);
    // A command with no stored settings is written with the defaults of CommandSettings, so each
    // entry has the same keys.
    const CommandSettings settings = found ? *found : CommandSettings{};
    json.key("level").value(commandLevelName(settings.level));
    json.key("cooldown").value(settings.cooldownSeconds);
    json.key("userCooldown").value(settings.userCooldownSeconds);
    json.key("cost").value(settings.cost);
    json.key("cooldownAnswer").value(settings.cooldownAnswer);
    json.key("aliases").beginArray();
    for (const std::string& alias : settings.aliases) json.value(alias);
    json.endArray().key("count").value(settings.count).endObject();
  }
  json.endArray().key("timers").beginArray();
  std::optional<TimedMessage> timed;
  {
    // The named timers only; the timed message, held beside them, is shown as itself below.
    std::lock_guard lock(state.timers->lock);
    for (const Timer& timer : state.timers->list) {
      json.beginObject().key("name").value(timer.name).key("minutes").value(timer.minutes);
      json.key("minLines").value(timer.minLines).key("on").value(timer.on).key("texts");
      json.beginArray();
      for (const std::string& text : timer.texts) json.value(text);
      json.endArray().endObject();
    }
    // Copied under the lock so that it can be written after the release, once the timers array is
    // closed.
    timed = state.timers->timedMessage;
  }
  json.endArray().key("timedMessage");
  if (timed) {
    json.beginObject().key("minutes").value(timed->minutes).key("text").value(timed->text);
    json.endObject();
  } else {
    json.rawValue("null");
  }
  json.endObject();
  return json.take();
}

namespace {

// The list has one element per ticket, so a viewer with several repeats: tickets a, b, a give 2
// holders. The set holds views into `tickets`, which outlives it, so no name is copied.
std::int64_t distinctHolders(const std::vector<std::string>& tickets) {
  std::unordered_set<std::string_view> holders(tickets.begin(), tickets.end());
  return static_cast<std::int64_t>(holders.size());
}

std::int64_t count(std::size_t n) {
  return static_cast<std::int64_t>(n);
}

}  // namespace

EventsSnapshot eventsSnapshot(const BotState& state) {
  EventsSnapshot out;
  const std::int64_t giveawayEntrants = distinctHolders(state.giveaway.entered);
  JsonWriter json;
  json.beginObject();
  json.key("lottery").beginObject();
  json.key("running")
      .value(state.lottery.running)
      .key("entrants")
      .value(count(state.lottery.entered.size()));
  json.key("prize").value(state.lottery.prize).endObject();
  json.key("giveaway").beginObject();
  json.key("running").value(state.giveaway.running);
  json.key("tickets").value(count(state.giveaway.entered.size()));
  json.key("entrants").value(giveawayEntrants);
  json.key("price").value(state.giveaway.ticketPrice).endObject();
  json.key("airdrop");
  // With enableBased off the key stays, as null, so a page can tell a disabled event from one that
  // is not running.
  if (state.settings.enableBased) {
    json.beginObject().key("running").value(state.airdrop.running);
    json.key("entrants").value(count(state.airdrop.entered.size()));
    json.key("total").value(state.airdrop.total).endObject();
  } else {
    json.rawValue("null");
  }
  json.key("basedLottery");
  if (state.settings.enableBased) {
    json.beginObject().key("running").value(state.basedLottery.running);
    json.key("entrants").value(count(state.basedLottery.entered.size()));
    json.key("prize").value(state.basedLottery.prize).endObject();
  } else {
    json.rawValue("null");
  }
  json.endObject();
  out.json = json.take();
  out.overlay = {{"lottery", state.lottery.running, count(state.lottery.entered.size())},
                 {"giveaway", state.giveaway.running, count(state.giveaway.entered.size())}};
  return out;
}

// Walks the ledger once and keeps a sorted list of at most `wanted` rows, so the whole ledger is
// not copied or sorted. With 2 wanted and balances 5, 9, 7, the list goes 5, then 9 5, then 9 7 as
// 5 drops off the end.
std::string leaderboardJson(BotState& state, std::size_t wanted) {
  struct Row {
    std::size_t order;
    const std::string* key;
    std::int64_t points;
  };
  std::vector<Row> top;
  JsonWriter json;
  json.beginArray();
  {
    std::lock_guard lock(state.ledgerLock);
    // One place more than wanted, as a row is inserted before the surplus last one is dropped.
    top.reserve(wanted + 1);
    // Larger balance first; among equals the earlier ledger entry.
    const auto before = [](const Row& a, const Row& b) {
      return a.points != b.points ? a.points > b.points : a.order < b.order;
    };
    std::size_t order = 0;
    for (const auto& [key, points] : state.points) {
      Row row{order++, &key, points};
      // A full list skips a row that does not rank before its last one. The test for 0 must come
      // first, since back() on an empty vector is undefined.
      if (top.size() == wanted && (wanted == 0 || !before(row, top.back()))) continue;
      top.insert(std::upper_bound(top.begin(), top.end(), row, before), row);
      if (top.size() > wanted) top.pop_back();
    }
    // Written under the lock: the keys point into the ledger.
    for (const Row& row : top) {
      json.beginObject().key("name").value(*row.key).key("points").value(row.points).endObject();
    }
  }
  json.endArray();
  return json.take();
}

std::string systemsJson(const Settings& settings) {
  JsonWriter json;
  json.beginObject();
  json.key("points").value(settings.enablePoints);
  json.key("gambling").value(settings.enableGambling);
  json.key("tokens").value(settings.enableBased);
  json.key("tts").value(settings.tts);
  json.key("ttsDonations").value(settings.ttsForDonations);
  json.key("tweet").value(settings.tweetOnStreamStart);
  json.endObject();
  return json.take();
}

// An empty optional means the key has no entry, which differs from a balance of 0. The key is
// looked up as given.
ViewerView viewerView(BotState& state, const std::string& key) {
  ViewerView out;
  out.key = key;
  {
    std::lock_guard lock(state.ledgerLock);
    if (const auto* balance = state.points.find(key)) out.balance = *balance;
  }
  if (const auto* account = state.steemAccounts.find(key)) out.steemAccount = *account;
  return out;
}

}  // namespace sk
