/*
 * Turns the text of state files into tables, and a bad text into one printable message that says
 * what is wrong and, where it can, at which line and column. Flat tables are filled straight from
 * parser callbacks; the giveaway, timers and command settings are first read into a JSON document.
 * A document keeps no positions, so for a wrong giveaway member or timer the text is parsed again
 * by a finder that looks up the place. Timers and command settings replace `out` only on success;
 * a flat table or giveaway may be left partly filled after a failure.
 */
#include "core/state_file_reading.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include "util/text.h"

namespace sk {

namespace {

using Json = nlohmann::json;

// A pointer into the text that records in `*furthest` how far the parser has read: nlohmann's
// SAX callbacks do not say where in the text they are. A key's callback comes as soon as its
// closing quote is read, which tells where its value begins.
class TrackedChars {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // A forward iterator must be default constructible. One made this way has nowhere to record its
  // progress and must not be incremented.
  TrackedChars() = default;
  TrackedChars(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  // Every copy writes to the same variable, so the record survives the parser's copying of the
  // iterator. It points one past the last character taken: once a closing quote at offset 4 is
  // read, it stands at offset 5.
  TrackedChars& operator++() {
    *furthest_ = ++at_;
    return *this;
  }
  TrackedChars operator++(int) {
    TrackedChars before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChars& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** furthest_ = nullptr;
};

// Sets `readTo` to the start before the parser runs, so callbacks holding a reference to the same
// variable can subtract text.data() from it at any time. The result is false when a callback
// stopped the parse or the text is not JSON.
template <typename Sax>
bool parseTracked(const std::string& text, Sax& sax, const char*& readTo) {
  readTo = text.data();
  const char* end = text.data() + text.size();
  return Json::sax_parse(TrackedChars(text.data(), &readTo), TrackedChars(end, &readTo), &sax);
}

// These four are the blanks JSON allows; std::isspace would also take a vertical tab or a form
// feed.
bool isJsonBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns text.size() when only blanks are left, an offset placeOf() accepts.
std::size_t skipBlanks(const std::string& text, std::size_t at) {
  while (at < text.size() && isJsonBlank(text[at])) ++at;
  return at;
}

// Where the value of a member begins, given where its name's closing quote ended.
std::size_t valueAfterKey(const std::string& text, std::size_t keyEnd) {
  // In {"a" : 5} the name's closing quote ends at offset 4. Skipping the blank, the colon and the
  // next blank leads to offset 7, where the 5 stands.
  std::size_t at = skipBlanks(text, keyEnd);
  if (at < text.size() && text[at] == ':') ++at;
  return skipBlanks(text, at);
}

// "line L, column C" of a byte offset, counted as the parser counts: lines end at line feeds.
std::string placeOf(const std::string& text, std::size_t offset) {
  // Keeps begin + offset within the text, whatever position the parser reports.
  offset = std::min(offset, text.size());
  const auto begin = text.begin();
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(begin, begin + offset, '\n'));
  const std::size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  const std::size_t column =
      lineStart == std::string::npos || offset == 0 ? offset + 1 : offset - lineStart;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser's message without its exception tag; its own place when it names none.
std::string parserMessage(const std::string& text, std::size_t position, const std::exception& e) {
  std::string message = e.what();
  if (message.rfind("[json.exception.", 0) == 0) {
    const std::size_t close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  constexpr std::string_view kAt = "parse error at ";
  if (message.rfind(kAt, 0) == 0) return message.substr(kAt.size());
  return placeOf(text, position) + ": " + message;
}

// A name as it shows in a message: quoted, and cut short when long.
std::string shownName(const std::string& name) {
  constexpr std::size_t kLongest = 40;
  if (name.size() <= kLongest) return "\"" + name + "\"";
  // Steps back while the first byte to be left out is a UTF-8 continuation byte, so no character
  // is split. If a two-byte character starts at byte 39, the cut moves from 40 to 39 and the whole
  // character is left out.
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + name.substr(0, cut) + "...\"";
}

// A message for the console and the control room: no control characters or broken UTF-8 from
// the file, and not longer than a line ought to be.
std::string printable(const std::string& problem) {
  constexpr std::size_t kLongest = 300;
  // Made safe before it is measured, so the limit applies to the text that is shown. The three
  // dots come on top of the 300 bytes.
  std::string safe = consoleSafe(problem);
  if (safe.size() <= kLongest) return safe;
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
  return safe.substr(0, cut) + "...";
}

constexpr const char* kNotAnObject = "the file must hold one JSON object, {...}";

// Reads a JSON object of flat members straight into a table, without building a document: a
// ledger holds hundreds of thousands of names. Any other shape stops the parse and says where.
template <typename Table>
class FlatObjectReader : public nlohmann::json_sax<Json> {
 public:
  using Value = std::decay_t<decltype(*std::declval<Table&>().find(""))>;
  // Only the wording of the messages and the handling of oversized numbers depend on this; take()
  // decides by type what is stored.
  static constexpr bool kNumbers = std::is_same_v<Value, std::int64_t>;

  // Keeps references only, so the table, the text and `readTo` must outlive the reader. `readTo`
  // has to be the variable that parseTracked() is given.
  FlatObjectReader(Table& table, const std::string& text, const char*& readTo)
      : table_(table), text_(text), readTo_(readTo) {}

  const std::string& problem() const { return problem_; }

  // The first object is the file itself. As lists are refused, a second one can only be some
  // member's value.
  bool start_object(std::size_t) override {
    if (opened_) return wrongValue();  // a nested object
    opened_ = true;
    return true;
  }
  bool end_object() override { return true; }
  // The end of the name is kept for later messages. When a number's callback comes, the parser has
  // already read past the number, so readTo_ no longer tells where the value began.
  bool key(string_t& name) override {
    key_ = std::move(name);
    keyEnd_ = static_cast<std::size_t>(readTo_ - text_.data());
    return true;
  }
  bool number_integer(number_integer_t v) override { return take(static_cast<std::int64_t>(v)); }
  // Non-negative numbers arrive here as unsigned 64-bit values. 9223372036854775807 still fits a
  // ledger, while 9223372036854775808 is refused, because the cast would make it negative.
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return tooLarge();
    return take(static_cast<std::int64_t>(v));
  }
  bool string(string_t& v) override { return take(std::move(v)); }
  // In a table of numbers, 99999999999999999999 is reported as too large, while 1.5, 1.0 and 1e3
  // are reported as not being whole numbers.
  bool number_float(number_float_t, const string_t& written) override {
    // Digits alone that the parser read as a fraction are a whole number beyond 64 bits.
    if (written.find_first_of(".eE") == std::string::npos) return tooLarge();
    return wrongValue();
  }
  bool null() override { return wrongValue(); }
  bool boolean(bool) override { return wrongValue(); }
  bool binary(binary_t&) override { return wrongValue(); }
  bool start_array(std::size_t) override { return wrongValue(); }
  bool end_array() override { return false; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // The parser calls this instead of throwing, and the false returned here becomes the result of
    // parseTracked().
    problem_ = parserMessage(text_, position, e);
    return false;
  }

 private:
  // The choice falls at compile time: for a type that does not fit the table no set() call is
  // compiled at all, and the callback only reports the wrong value.
  template <typename V>
  bool take(V&& v) {
    if constexpr (std::is_convertible_v<V, Value>) {
      // A file that is just 5 or "x" brings its value before any object has opened, so there is no
      // key to store it under.
      if (!opened_) return wrongValue();
      table_.set(key_, std::forward<V>(v));
      return true;
    } else {
      return wrongValue();  // text where a number belongs, or a number where text belongs
    }
  }
  bool wrongValue() {
    if (!opened_) {
      problem_ = placeOf(text_, skipBlanks(text_, 0)) + ": " + kNotAnObject;
    } else {
      problem_ = placeOf(text_, valueAfterKey(text_, keyEnd_)) + ": the value of " +
                 shownName(key_) +
                 (kNumbers ? " must be a whole number" : " must be a text in quotes");
    }
    return false;
  }
  bool tooLarge() {
    // In a table of texts a number is wrong whatever its size, so it gets the ordinary message.
    if (!kNumbers || !opened_) return wrongValue();
    problem_ = placeOf(text_, valueAfterKey(text_, keyEnd_)) + ": the value of " + shownName(key_) +
               " is too large for a whole number";
    return false;
  }

  Table& table_;
  const std::string& text_;
  const char*& readTo_;
  std::string key_;
  std::size_t keyEnd_ = 0;
  bool opened_ = false;
  std::string problem_;
};

// Members are set in `table` as they are parsed, so after a false result it may hold those that
// stood before the bad one. A caller that needs all or nothing must pass a fresh table and take it
// over only on true.
template <typename Table>
bool readFlatObject(const std::string& text, Table& table, std::string& problem) {
  // One comma per member after the first (more if names hold commas): saves rehashing a ledger.
  table.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  const char* readTo = nullptr;
  FlatObjectReader<Table> reader(table, text, readTo);
  bool read = false;
  try {
    read = parseTracked(text, reader, readTo);
  } catch (const std::exception& e) {
    // Bad JSON is reported through the reader's parse_error(). What is caught here was thrown
    // along the way, for example when memory runs out.
    problem = printable(e.what());
    return false;
  }
  // A failed read always comes with a message: the general one is used if the reader left none.
  if (!read) problem = printable(reader.problem().empty() ? kNotAnObject : reader.problem());
  return read;
}

// Accepts any JSON and remembers where the value of one top-level member begins (its last
// occurrence, the one a document keeps).
class MemberFinder : public nlohmann::json_sax<Json> {
 public:
  MemberFinder(const std::string& text, const std::string& name, const char*& readTo)
      : text_(text), name_(name), readTo_(readTo) {}
  std::size_t found = std::string::npos;

  // depth_ is 1 directly inside the outermost object. Each callback here returns true so that the
  // parse goes on to the end, which is needed to reach a name's last occurrence.
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& name) override {
    // The same name in a nested object is passed over, as its depth is higher. A later match
    // replaces an earlier one: for {"a": 1, "a": 2} the place is that of the 2.
    if (depth_ == 1 && name == name_)
      found = valueAfterKey(text_, static_cast<std::size_t>(readTo_ - text_.data()));
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  const std::string& text_;
  const std::string& name_;
  const char*& readTo_;
  int depth_ = 0;
};

// "line L, column C: " where the member's value begins, or nothing when it cannot be found.
std::string memberPlace(const std::string& text, const std::string& name) {
  const char* readTo = nullptr;
  MemberFinder finder(text, name, readTo);
  // The result can be ignored: if the parse stops early or the name never comes, `found` keeps its
  // last value or stays npos, and npos gives an empty place.
  parseTracked(text, finder, readTo);
  return finder.found != std::string::npos ? placeOf(text, finder.found) + ": " : std::string();
}

// The file as one JSON object; otherwise false, with the parser's message or the place of what
// stands where the object belongs.
bool parseObject(const std::string& text, Json& doc, std::string& problem) {
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The byte position matters only when the parser's message names no place itself.
    problem = printable(parserMessage(text, e.byte, e));
    return false;
  } catch (const std::exception& e) {
    problem = printable(parserMessage(text, 0, e));
    return false;
  }
  // A list or a lone value is valid JSON but has no members to look up. The callers rely on `doc`
  // being an object after true.
  if (!doc.is_object()) {
    problem = printable(placeOf(text, skipBlanks(text, 0)) + ": " + kNotAnObject);
    return false;
  }
  return true;
}

// Returns false in every case, so that a failed check can return this call directly. The second
// parse behind memberPlace() is thus paid only for a bad file.
bool giveawayProblem(const std::string& text, const char* member, const char* wanted,
                     std::string& problem) {
  problem = printable(memberPlace(text, member) + "\"" + member + "\" must be " + wanted);
  return false;
}

// Accepts any JSON and remembers where the object that is element `index` (from 0) of the
// top-level member `name`'s list begins.
class ElementFinder : public nlohmann::json_sax<Json> {
 public:
  // Holds references to the text, the name and `readTo`, so all three must outlive the finder.
  ElementFinder(const std::string& text, const std::string& name, std::size_t index,
                const char*& readTo)
      : text_(text), name_(name), index_(index), readTo_(readTo) {}
  std::size_t found = std::string::npos;

  bool start_object(std::size_t) override {
    // element() has to run before depth_ rises, because the list's elements are met at depth 2.
    // The brace is a token of one character, so it lies just before readTo_.
    if (element()) found = static_cast<std::size_t>(readTo_ - text_.data()) - 1;  // the '{'
    return ++depth_, true;
  }
  bool end_object() override { return --depth_, true; }
  // A list within the sought list counts as one element. The sought list itself opens at depth 1
  // right after its name, and only then does counting begin; deeper lists leave inList_ alone.
  bool start_array(std::size_t) override {
    element();
    if (depth_ == 1) inList_ = listNext_;
    return ++depth_, true;
  }
  bool end_array() override {
    // Back at depth 1 the top-level list has ended, so values of later members are not counted.
    if (--depth_ == 1) inList_ = false;
    return true;
  }
  bool key(string_t& key) override {
    // Names inside the elements are ignored, so listNext_ speaks only of top-level members.
    if (depth_ == 1) listNext_ = key == name_;
    return true;
  }
  // Plain values are counted although `found` is set only for objects. This keeps the index equal
  // to the document's: in [5, {...}] the object is element 1.
  bool null() override { return element(), true; }
  bool boolean(bool) override { return element(), true; }
  bool number_integer(number_integer_t) override { return element(), true; }
  bool number_unsigned(number_unsigned_t) override { return element(), true; }
  bool number_float(number_float_t, const string_t&) override { return element(), true; }
  bool string(string_t&) override { return element(), true; }
  bool binary(binary_t&) override { return element(), true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Counts a value that is an element of the list; true when it is the one sought.
  bool element() {
    // Values inside an element lie at depth 3 or more and must not count.
    if (!inList_ || depth_ != 2) return false;
    // The count goes up whether or not it matches. The old value is compared, so the first element
    // is number 0.
    return seen_++ == index_;
  }

  const std::string& text_;
  const std::string& name_;
  std::size_t index_;
  const char*& readTo_;
  int depth_ = 0;
  bool listNext_ = false;  // the top-level key just read is `name`
  bool inList_ = false;
  std::size_t seen_ = 0;
};

// "line L, column C: " where element `index` of the member's list begins, or nothing.
std::string elementPlace(const std::string& text, const std::string& name, std::size_t index) {
  const char* readTo = nullptr;
  ElementFinder finder(text, name, index, readTo);
  parseTracked(text, finder, readTo);
  return finder.found != std::string::npos ? placeOf(text, finder.found) + ": " : std::string();
}

// The parser stores non-negative numbers as unsigned, and those above the signed maximum would
// change their value in get<std::int64_t>(). A fraction is refused even when it is written 5.0.
bool isWholeNumber(const Json& value) {
  return value.is_number_integer() &&
         !(value.is_number_unsigned() &&
           value.get<std::uint64_t>() >
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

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
  // Checked before any lookup because operator[] on a non-const object would add a missing member
  // as null, and the message would then complain of its type.
  for (const char* member : {"name", "minutes", "texts"}) {
    if (!element.contains(member)) {
      problem = std::string("the member \"") + member + "\" is missing";
      return false;
    }
  }
  const Json& name = element["name"];
  if (!name.is_string()) return fail("name", "a word in quotes");
  // Stored before it is checked, so the caller can name the timer in its message even when the
  // name itself is refused.
  timer.name = name.get<std::string>();
  const std::vector<std::string_view> words = splitWords(timer.name);
  // An empty name has no words, " news" has one that differs from the whole name, and "News"
  // differs from its lower-case form.
  if (words.size() != 1 || words[0] != timer.name || lowerCase(timer.name) != timer.name)
    return fail("name", "one word in lower case");
  // Only timers before this one are compared, so of two with the same name the later one is
  // reported.
  for (const Timer& other : earlier)
    if (other.name == timer.name) return fail("name", "a name no earlier timer has");

  const Json& minutes = element["minutes"];
  // The type is tested first because get() throws on a text. The value must lie between 1 and
  // Timer::kLongestMinutes.
  if (!isWholeNumber(minutes) || minutes.get<std::int64_t>() < 1 ||
      minutes.get<std::int64_t>() > Timer::kLongestMinutes)
    return fail("minutes", "a whole number of at least 1");
  timer.minutes = minutes.get<std::int64_t>();

  // An optional member that is absent leaves the default that Timer itself sets.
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
  // An empty list is refused here, which also keeps the modulo for "next" from dividing by zero.
  if (!texts.is_array() || texts.empty()) return fail("texts", "a list of one or more texts");
  for (Json& posted : texts) {
    if (!posted.is_string()) return fail("texts", "a list of texts in quotes");
    // Moves the text out of the document, which is why `element` is not const.
    timer.texts.push_back(std::move(posted.get_ref<std::string&>()));
  }
  if (element.contains("next")) {
    const Json& next = element["next"];
    if (!isWholeNumber(next) || next.get<std::int64_t>() < 0)
      return fail("next", "a whole number of at least 0");
    // The list may have become shorter since the position was saved, so the position is wrapped
    // into it: 7 with three texts becomes 1. "texts" must therefore be read before "next".
    timer.next = static_cast<std::size_t>(next.get<std::uint64_t>() % timer.texts.size());
  }
  return true;
}

}  // namespace

// The table's value type makes the reader take whole numbers only, so a member such as "a": "5"
// ends the read with false.
bool readWholeNumberTable(const std::string& text, OrderedMap<std::int64_t>& table,
                          std::string& problem) {
  return readFlatObject(text, table, problem);
}

// The same reader with texts as values: here "a": 5 is what ends the read.
bool readTextTable(const std::string& text, OrderedMap<std::string>& table, std::string& problem) {
  return readFlatObject(text, table, problem);
}

bool readGiveawayFile(const std::string& text, GiveawayFile& out, std::string& problem) {
  Json doc;
  if (!parseObject(text, doc, problem)) return false;
  // All three members are required. A missing one has no place in the text, so its message names
  // none.
  for (const char* member : {"giveaway", "ticketPrice", "giveawayEntered"}) {
    if (!doc.contains(member)) {
      problem = std::string("the member \"") + member + "\" is missing";
      return false;
    }
  }
  const Json& flag = doc["giveaway"];
  // Both true and 1 mean running. A number other than 1 counts as not running, and a text or null
  // is an error.
  if (flag.is_boolean())
    out.running = flag.get<bool>();
  else if (flag.is_number())
    out.running = flag == 1;
  else
    return giveawayProblem(text, "giveaway", "1 or 0", problem);

  const Json& price = doc["ticketPrice"];
  // is_number_integer() holds for unsigned values too, so those beyond the signed range are sorted
  // out before get() would turn them negative.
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
  // Entries keep the file's order, and a name that stands there several times is kept as often. If
  // one is not a text, the names before it are already in `out`.
  for (Json& ticket : entered) {
    if (!ticket.is_string())
      return giveawayProblem(text, "giveawayEntered", "a list of names in quotes", problem);
    out.entered.push_back(std::move(ticket.get_ref<std::string&>()));
  }
  return true;
}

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
  // Collected apart from `out`, so one bad timer leaves the caller's list as it was. The same list
  // serves readTimer() to detect a name used twice.
  std::vector<Timer> timers;
  timers.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    Timer timer;
    std::string wrong;
    if (!readTimer(list[i], timers, timer, wrong)) {
      std::string which = "timer " + std::to_string(i + 1);
      // The name is still empty when a member was missing or "name" was not a text; then only the
      // number, counted from 1, identifies the timer.
      if (!timer.name.empty()) which += " (" + shownName(timer.name) + ")";
      // ElementFinder records the places of objects only, so for an element of another kind the
      // message points to the start of the list.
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

namespace {

// Yields a value only for whole numbers from 0 to the signed maximum. Without the unsigned check,
// 18446744073709551615 would be converted to -1.
std::optional<std::int64_t> countIn(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  const auto n = value.get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return n;
}

// Reads one command's settings; false (with what is wrong) for a member of the wrong kind.
bool readOneCommand(const Json& from, CommandSettings& to, std::string& wrong) {
  // Pairs each member's name in the file with the field it fills, so these counts share one check.
  // A new count needs only a row here, unless it has an upper limit as the cooldowns do.
  const std::pair<const char*, std::int64_t CommandSettings::*> counts[] = {
      {"cooldown", &CommandSettings::cooldownSeconds},
      {"userCooldown", &CommandSettings::userCooldownSeconds},
      {"cost", &CommandSettings::cost},
      {"count", &CommandSettings::count},
      {"answeredAt", &CommandSettings::answeredAtMs},
  };
  for (const auto& [member, field] : counts) {
    // An absent member keeps the default of CommandSettings. The check is also needed because
    // operator[] on a const object must not be used for a missing name.
    if (!from.contains(member)) continue;
    const auto n = countIn(from[member]);
    if (!n) {
      wrong = std::string("\"") + member + "\" must be a whole number of 0 or more";
      return false;
    }
    // Only the two cooldowns have an upper limit; the other counts may be as large as the type
    // allows.
    const bool isCooldown = field == &CommandSettings::cooldownSeconds ||
                            field == &CommandSettings::userCooldownSeconds;
    if (isCooldown && *n > kLongestCooldownSeconds) {
      wrong = std::string("\"") + member + "\" must be a whole number of seconds from 0 to " +
              std::to_string(kLongestCooldownSeconds);
      return false;
    }
    to.*field = *n;
  }
  if (from.contains("level")) {
    const Json& level = from["level"];
    // A level that is not a text and a text that names no level both end up empty here, so one
    // message covers them.
    const auto named =
        level.is_string() ? commandLevelNamed(level.get<std::string>()) : std::nullopt;
    if (!named) {
      wrong = "\"level\" must be \"everyone\", \"subscriber\", \"moderator\" or \"operator\"";
      return false;
    }
    to.level = *named;
  }
  if (from.contains("cooldownAnswer")) {
    if (!from["cooldownAnswer"].is_boolean()) {
      wrong = "\"cooldownAnswer\" must be true or false";
      return false;
    }
    to.cooldownAnswer = from["cooldownAnswer"].get<bool>();
  }
  if (from.contains("aliases")) {
    const Json& aliases = from["aliases"];
    if (!aliases.is_array()) {
      wrong = "\"aliases\" must be a list of names in quotes";
      return false;
    }
    for (const Json& alias : aliases) {
      if (!alias.is_string()) {
        wrong = "\"aliases\" must be a list of names in quotes";
        return false;
      }
      // The stored form is demanded, not produced: an alias in another form is an error and is not
      // converted.
      if (!isStoredAliasForm(alias.get<std::string>())) {
        wrong = "\"aliases\" must hold lower-case names with a \"!\", such as \"!dc\"";
        return false;
      }
      to.aliases.push_back(alias.get<std::string>());
    }
  }
  if (from.contains("viewersAnsweredAt")) {
    const Json& viewers = from["viewersAnsweredAt"];
    if (!viewers.is_object()) {
      wrong = "\"viewersAnsweredAt\" must be an object of names and whole numbers";
      return false;
    }
    // The first bad time ends the read with viewers already set in `to`; the caller then throws
    // that whole object away.
    for (const auto& [viewer, at] : viewers.items()) {
      const auto n = countIn(at);
      if (!n) {
        wrong = "\"viewersAnsweredAt\" must be an object of names and whole numbers";
        return false;
      }
      to.viewersAnsweredAtMs.set(viewer, *n);
    }
  }
  return true;
}

}  // namespace

bool readCommandSettings(const std::string& text, CommandSettingsTable& out, std::string& problem) {
  Json doc;
  if (!parseObject(text, doc, problem)) return false;
  // Filled apart from `out`, so the caller's settings stay as they were if a single command is
  // wrong.
  CommandSettingsTable table;
  // The document keeps its members sorted by name, so commands enter the table in that order and
  // not in the file's.
  for (const auto& [name, settings] : doc.items()) {
    // This first text is the message for a value that is no object, as readOneCommand() is then
    // not called. Otherwise readOneCommand() replaces it when it fails.
    std::string wrong = "must be an object of settings";
    CommandSettings read;
    if (!settings.is_object() || !readOneCommand(settings, read, wrong)) {
      problem = printable("the settings of " + shownName(name) + ": " + wrong);
      return false;
    }
    table.set(name, std::move(read));
  }
  out = std::move(table);
  return true;
}

}  // namespace sk
