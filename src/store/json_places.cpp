#include "store/json_places.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "util/text.h"

namespace sk {

namespace {

using Json = nlohmann::json;

}  // namespace

namespace {

bool isJsonBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::size_t skipBlanks(const std::string& text, std::size_t at) {
  while (at < text.size() && isJsonBlank(text[at])) ++at;
  return at;
}

// Where the value of a member begins, given where its name's closing quote ended.
std::size_t valueAfterKey(const std::string& text, std::size_t keyEnd) {
  std::size_t at = skipBlanks(text, keyEnd);
  if (at < text.size() && text[at] == ':') ++at;
  return skipBlanks(text, at);
}

// "line L, column C" of a byte offset, counted as the parser counts: lines end at line feeds.
std::string placeOf(const std::string& text, std::size_t offset) {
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
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + name.substr(0, cut) + "...\"";
}

// A message for the console and the control room: no control characters or broken UTF-8 from
// the file, and not longer than a line ought to be.
std::string printable(const std::string& problem) {
  constexpr std::size_t kLongest = 300;
  std::string safe = consoleSafe(problem);
  if (safe.size() <= kLongest) return safe;
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
  return safe.substr(0, cut) + "...";
}

namespace {

// Accepts any JSON and remembers where the value of one top-level member begins (its last
// occurrence, the one a document keeps).
class MemberFinder : public nlohmann::json_sax<Json> {
 public:
  MemberFinder(const std::string& text, const std::string& name, const char*& readTo)
      : text_(text), name_(name), readTo_(readTo) {}
  std::size_t found = std::string::npos;

  bool start_object(std::size_t) override { return ++depth_, true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& name) override {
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

}  // namespace

std::string memberPlace(const std::string& text, const std::string& name) {
  const char* readTo = nullptr;
  MemberFinder finder(text, name, readTo);
  parseTracked(text, finder, readTo);
  return finder.found != std::string::npos ? placeOf(text, finder.found) + ": " : std::string();
}

bool parseObject(const std::string& text, Json& doc, std::string& problem) {
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    problem = printable(parserMessage(text, e.byte, e));
    return false;
  } catch (const std::exception& e) {
    problem = printable(parserMessage(text, 0, e));
    return false;
  }
  if (!doc.is_object()) {
    problem = printable(placeOf(text, skipBlanks(text, 0)) + ": " + kNotAnObject);
    return false;
  }
  return true;
}

namespace {

// Accepts any JSON and remembers where the object that is element `index` (from 0) of the
// top-level member `name`'s list begins.
class ElementFinder : public nlohmann::json_sax<Json> {
 public:
  ElementFinder(const std::string& text, const std::string& name, std::size_t index,
                const char*& readTo)
      : text_(text), name_(name), index_(index), readTo_(readTo) {}
  std::size_t found = std::string::npos;

  bool start_object(std::size_t) override {
    if (element()) found = static_cast<std::size_t>(readTo_ - text_.data()) - 1;  // the '{'
    return ++depth_, true;
  }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override {
    element();
    if (depth_ == 1) inList_ = listNext_;
    return ++depth_, true;
  }
  bool end_array() override {
    if (--depth_ == 1) inList_ = false;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 1) listNext_ = key == name_;
    return true;
  }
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
    if (!inList_ || depth_ != 2) return false;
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

}  // namespace

std::string elementPlace(const std::string& text, const std::string& name, std::size_t index) {
  const char* readTo = nullptr;
  ElementFinder finder(text, name, index, readTo);
  parseTracked(text, finder, readTo);
  return finder.found != std::string::npos ? placeOf(text, finder.found) + ": " : std::string();
}

bool isWholeNumber(const Json& value) {
  return value.is_number_integer() &&
         !(value.is_number_unsigned() &&
           value.get<std::uint64_t>() >
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace sk
