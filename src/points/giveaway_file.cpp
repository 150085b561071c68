/*
 * Turns the giveaway into JSON text and back. Reading has two stages: the text is first checked in
 * full into a separate GiveawayFile, and the bot state is touched only when all of it was
 * accepted. The table entry in the middle ties reading, resetting and writing together for the
 * code that handles state files.
 */
#include "points/giveaway_file.h"

#include <nlohmann/json.hpp>

#include "core/bot_state.h"
#include "store/json_places.h"
#include "util/json_text.h"

namespace sk {

namespace {

using Json = nlohmann::json;

// Returns false in every case, so a caller can set the problem text and fail in one return
// statement.
bool giveawayProblem(const std::string& text, const char* member, const char* wanted,
                     std::string& problem) {
  problem = printable(memberPlace(text, member) + "\"" + member + "\" must be " + wanted);
  return false;
}

}  // namespace

// On failure out may already be partly filled, and names are appended to its list, so pass a fresh
// object and drop it when the result is false.
bool readGiveawayFile(const std::string& text, GiveawayFile& out, std::string& problem) {
  Json doc;
  if (!parseObject(text, doc, problem)) return false;
  // Presence is checked first because operator[] on a non-const Json would quietly add a missing
  // member as null.
  for (const char* member : {"giveaway", "ticketPrice", "giveawayEntered"}) {
    if (!doc.contains(member)) {
      problem = std::string("the member \"") + member + "\" is missing";
      return false;
    }
  }
  // Numbers are compared with 1, so 0 and 2 both read as not running; a string or null is refused.
  const Json& flag = doc["giveaway"];
  if (flag.is_boolean())
    out.running = flag.get<bool>();
  else if (flag.is_number())
    out.running = flag == 1;
  else
    return giveawayProblem(text, "giveaway", "1 or 0", problem);

  const Json& price = doc["ticketPrice"];
  // The JSON library keeps large positive integers as unsigned. Without the range test
  // 9223372036854775808, one above the signed maximum, would turn negative in the conversion
  // below. 5.0 is refused too, being a float.
  if (!price.is_number_integer() ||
      (price.is_number_unsigned() &&
       price.get<std::uint64_t>() >
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    return giveawayProblem(text, "ticketPrice", "a whole number", problem);
  out.ticketPrice = price.get<std::int64_t>();

  Json& entered = doc["giveawayEntered"];
  if (!entered.is_array())
    return giveawayProblem(text, "giveawayEntered", "a list of names in quotes", problem);
  out.entered.reserve(entered.size());
  // Names are moved out of the document, which is not used again. A single entry that is not a
  // string refuses the whole file.
  for (Json& ticket : entered) {
    if (!ticket.is_string())
      return giveawayProblem(text, "giveawayEntered", "a list of names in quotes", problem);
    out.entered.push_back(std::move(ticket.get_ref<std::string&>()));
  }
  return true;
}

namespace {

bool readGiveaway(const std::string& text, BotState& state, std::string& problem) {
  GiveawayFile giveaway;
  if (!readGiveawayFile(text, giveaway, problem)) return false;
  state.giveaway.running = giveaway.running;
  state.giveaway.ticketPrice = giveaway.ticketPrice;
  state.giveaway.entered = std::move(giveaway.entered);
  return true;
}

}  // namespace

const StateFileKind kGiveawayFile{
    "giveaway.txt",
    "the giveaway that runs and its tickets",
    "Giveaway loaded!",
    "Could not find existing giveaway",
    nullptr,
    readGiveaway,
    [](BotState& state) {
      state.giveaway.running = false;
      state.giveaway.ticketPrice = 0;
      state.giveaway.entered.clear();
    },
    "no giveaway and no tickets",
    [](WritableFile& file, const BotState& state) { return file.append(giveawayJson(state)); },
};

std::string giveawayJson(const BotState& state) {
  std::size_t size = 80;
  // A reservation estimate only: 80 bytes for the fixed part, and 4 per name for quotes, comma and
  // a spare. Tickets "ann" and "bob" give 80 + 7 + 7 = 94.
  for (const auto& ticket : state.giveaway.entered) size += ticket.size() + 4;
  JsonWriter json;
  json.reserve(size);
  json.beginObject();
  json.key("giveaway").value(state.giveaway.running ? 1 : 0);
  // A stopped giveaway is written with price 0, even while the state still holds the last price.
  json.key("ticketPrice").value(state.giveaway.running ? state.giveaway.ticketPrice : 0);
  json.key("giveawayEntered").beginArray();
  for (const auto& ticket : state.giveaway.entered) json.value(ticket);
  json.endArray();
  json.endObject();
  return json.take();
}

}  // namespace sk
