/*
 * Turns the JSON text of timers.txt into a list of timers and back. Reading goes from the whole
 * document down to each element and stops at the first problem, which is reported with its place
 * in the text. The list is built aside and handed over only once the whole file has passed, so a
 * bad file leaves the caller's timers as they were. Writing puts out the settings and the rotation
 * but not the running counts.
 */
#include "timers/timers_file.h"

#include <nlohmann/json.hpp>

#include "core/bot_state.h"
#include "store/json_places.h"
#include "util/json_text.h"
#include "util/text.h"

namespace sk {

namespace {

using Json = nlohmann::json;

// Reads one element of "timers"; `problem` names what is wrong, without the place.
bool readTimer(Json& element, const std::vector<Timer>& earlier, Timer& timer,
               std::string& problem) {
  if (!element.is_object()) {
    problem = "must be an object, {\"name\": ..., \"minutes\": ..., \"texts\": [...]}";
    return false;
  }
  const auto fail = [&](const char* member, const char* wanted) {
    problem = std::string("\"") + member + "\" must be " + wanted;
    return false;
  };
  for (const char* member : {"name", "minutes", "texts"}) {
    if (!element.contains(member)) {
      problem = std::string("the member \"") + member + "\" is missing";
      return false;
    }
  }
  const Json& name = element["name"];
  if (!name.is_string()) return fail("name", "a word in quotes");
  timer.name = name.get<std::string>();
  // The name must equal its own single word, which rules out an empty name, inner spaces and
  // spaces at either end, and it must already be lower-case: "discord" passes, "Discord" and "my
  // timer" do not.
  const std::vector<std::string_view> words = splitWords(timer.name);
  if (words.size() != 1 || words[0] != timer.name || lowerCase(timer.name) != timer.name)
    return fail("name", "one word in lower case");
  // Holds only the timers already accepted from this file, so of two equal names the second is the
  // one reported.
  for (const Timer& other : earlier)
    if (other.name == timer.name) return fail("name", "a name no earlier timer has");

  const Json& minutes = element["minutes"];
  // The type is tested first because get would throw on a string and cut a fraction short. The
  // upper bound keeps minutes x 60 within 64 bits.
  if (!isWholeNumber(minutes) || minutes.get<std::int64_t>() < 1 ||
      minutes.get<std::int64_t>() > Timer::kLongestMinutes)
    return fail("minutes", "a whole number of at least 1");
  timer.minutes = minutes.get<std::int64_t>();

  if (element.contains("minLines")) {
    const Json& lines = element["minLines"];
    if (!isWholeNumber(lines) || lines.get<std::int64_t>() < 0)
      return fail("minLines", "a whole number of at least 0");
    timer.minLines = lines.get<std::int64_t>();
  }
  if (element.contains("on")) {
    if (!element["on"].is_boolean()) return fail("on", "true or false");
    timer.on = element["on"].get<bool>();
  }
  Json& texts = element["texts"];
  if (!texts.is_array() || texts.empty()) return fail("texts", "a list of one or more texts");
  for (Json& posted : texts) {
    if (!posted.is_string()) return fail("texts", "a list of texts in quotes");
    // Moved out of the parsed document instead of copied, which is why `element` is not const.
    timer.texts.push_back(std::move(posted.get_ref<std::string&>()));
  }
  if (element.contains("next")) {
    const Json& next = element["next"];
    if (!isWholeNumber(next) || next.get<std::int64_t>() < 0)
      return fail("next", "a whole number of at least 0");
    // Needs the texts read first: their count is the divisor, and the check above has ruled out
    // zero. With 3 texts, a saved 3 becomes 0 and 5 becomes 2.
    timer.next = static_cast<std::size_t>(next.get<std::uint64_t>() % timer.texts.size());
  }
  return true;
}

bool readTimers(const std::string& text, BotState& state, std::string& problem) {
  std::vector<Timer> timers;
  if (!readTimersFile(text, timers, problem)) return false;
  state.timers->list = std::move(timers);
  return true;
}

}  // namespace

bool readTimersFile(const std::string& text, std::vector<Timer>& out, std::string& problem) {
  Json doc;
  if (!parseObject(text, doc, problem)) return false;
  if (!doc.contains("timers")) {
    problem = "the member \"timers\" is missing";
    return false;
  }
  Json& list = doc["timers"];
  if (!list.is_array()) {
    problem = printable(memberPlace(text, "timers") + "\"timers\" must be a list of timers");
    return false;
  }
  std::vector<Timer> timers;
  timers.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    Timer timer;
    std::string wrong;
    if (!readTimer(list[i], timers, timer, wrong)) {
      std::string which = "timer " + std::to_string(i + 1);
      // readTimer stores the name before checking it, so a refused name is shown too; it is empty
      // only if reading stopped earlier or the name itself was empty.
      if (!timer.name.empty()) which += " (" + shownName(timer.name) + ")";
      const std::string place =
          list[i].is_object() ? elementPlace(text, "timers", i) : memberPlace(text, "timers");
      problem = printable(place + which + ": " + wrong);
      return false;
    }
    timers.push_back(std::move(timer));
  }
  out = std::move(timers);
  return true;
}

std::string timersJson(const std::vector<Timer>& timers) {
  JsonWriter json;
  json.beginObject().key("timers").beginArray();
  for (const Timer& timer : timers) {
    json.beginObject();
    json.key("name").value(timer.name);
    json.key("minutes").value(timer.minutes);
    json.key("minLines").value(timer.minLines);
    json.key("on").value(timer.on);
    json.key("texts").beginArray();
    for (const std::string& text : timer.texts) json.value(text);
    json.endArray();
    json.key("next").value(static_cast<std::int64_t>(timer.next));
    json.endObject();
  }
  json.endArray().endObject();
  return json.take();
}

const StateFileKind kTimersFile{
    "timers.txt",
    "the timers, their texts and where each rotation stands",
    "Timers loaded!",
    "Could not load timers",
    "Could not save timers",
    readTimers,
    [](BotState& state) { state.timers->list.clear(); },
    "no timers",
    [](WritableFile& file, const BotState& state) {
      // Reads the list without locking, so the caller must already hold the timers' lock.
      return file.append(timersJson(state.timers->list));
    },
    true,
};

}  // namespace sk
