/*
 * Builds the text of a configuration whose endpoints lead to a running simulator, with single
 * settings changed by the test. Sections and their entries are held in ordered lists, which the
 * overrides edit before anything is written. An override thus replaces a default in its place, and
 * untouched entries keep their order.
 */
#include <stdexcept>
#include <utility>

#include "harness.h"

namespace sk::e2e {

namespace {

using Section = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

std::vector<Section> defaults(const Sim& sim) {
  const std::string origin = sim.origin();
  return {
      {"variables",
       {{"botAccountAuthKey", kSimAuthKey},
        {"streamerBlockchainUsername", kSimStreamer},
        {"streamerDLiveDisplayName", kSimDisplayName},
        {"persistedQuery", kSimPersistedQuery},
        {"opList", "\nop\nstreamer"}}},
      {"extras",
       {{"enablePoints", "true"},
        {"pointsSystemName", "Points"},
        {"enableGambling", "true"},
        {"pointsPerMinute", "5"},
        {"pointsForLemon", "10"},
        {"pointsForIceCream", "20"},
        {"pointsForDiamond", "100"},
        {"pointsForNinjaghini", "1000"},
        {"pointsForNinjet", "10000"}}},
      {"based", {{"enableBased", "false"}}},
      {"twitter", {{"tweetOnStreamStart", "false"}}},
      {"tts", {{"ttsForDonations", "false"}, {"tts", "false"}, {"ttsVoice", "default"}}},
      {"endpoints",
       {{"chatApiEndpoint", origin + "/"},
        {"chatStreamEndpoint", sim.wsUrl()},
        {"siteOrigin", origin},
        {"livePlaylistBase", origin},
        {"pepesPageUrl", origin + "/pepes.html"},
        {"twitterApi", origin},
        {"steemNode", origin + "/steem"},
        {"steemEngineApi", origin + "/steem-engine"}}},
  };
}

// An empty value removes the entry, so no key can be set to nothing this way. For
// posting.maxPostLength with 140 no default section matches, and a new one is appended with that
// entry.
void applyOverride(std::vector<Section>& sections, const std::string& where,
                   const std::string& value) {
  const auto dot = where.find('.');
  if (dot == std::string::npos || dot == 0)
    throw std::invalid_argument("config override wants section.key: " + where);
  const std::string section = where.substr(0, dot), key = where.substr(dot + 1);
  auto s = sections.begin();
  while (s != sections.end() && s->first != section) ++s;
  // A bare "tts." with an empty value drops the whole section; if it is absent, nothing happens.
  if (key.empty()) {
    if (!value.empty()) throw std::invalid_argument("a whole section can only be removed");
    if (s != sections.end()) sections.erase(s);
    return;
  }
  if (s == sections.end()) {
    if (value.empty()) return;
    sections.push_back({section, {}});
    // Appending may move the storage, which invalidates the old iterator.
    s = std::prev(sections.end());
  }
  auto& entries = s->second;
  auto e = entries.begin();
  while (e != entries.end() && e->first != key) ++e;
  if (value.empty()) {
    if (e != entries.end()) entries.erase(e);
  } else if (e != entries.end()) {
    e->second = value;
  } else {
    entries.emplace_back(key, value);
  }
}

// For "\nop\nstreamer" nothing follows the equals sign, and op and streamer get lines of their
// own, indented by four spaces.
void writeValue(std::string& out, const std::string& value) {
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t end = value.find('\n', start);
    // For the last piece end is npos, and substr cuts the huge length to what remains.
    const std::string piece = value.substr(start, end - start);
    if (first) {
      out += piece.empty() ? "" : " " + piece;
      first = false;
    } else {
      out += "\n    " + piece;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out += "\n";
}

}  // namespace

std::string sampleConfig(const Sim& sim, const std::map<std::string, std::string>& overrides) {
  std::vector<Section> sections = defaults(sim);
  // The map yields sorted keys, so "tts." comes before "tts.tts": one call can drop a section and
  // refill it.
  for (const auto& [where, value] : overrides) applyOverride(sections, where, value);
  std::string out;
  for (const auto& [name, entries] : sections) {
    if (!out.empty()) out += "\n";
    out += "[" + name + "]\n";
    for (const auto& [key, value] : entries) {
      out += key + " =";
      writeValue(out, value);
    }
  }
  return out;
}

}  // namespace sk::e2e
