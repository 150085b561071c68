#pragma once
// Saying where a hand-edited JSON file goes wrong: "line 3, column 9: the value of \"amy\" must be
// a whole number", or nlohmann/json's own message for broken JSON ("line 1, column 8: syntax error
// while parsing object - ..."). Lines and columns count from 1; a column counts bytes, as the
// parser's do. The state files' readers build their messages from these pieces.
#include <cstddef>
#include <exception>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace sk {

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

  TrackedChars() = default;
  TrackedChars(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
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

// Runs a SAX parse over the text, keeping in `readTo` how far it has read.
template <typename Sax>
bool parseTracked(const std::string& text, Sax& sax, const char*& readTo) {
  readTo = text.data();
  const char* end = text.data() + text.size();
  return nlohmann::json::sax_parse(TrackedChars(text.data(), &readTo), TrackedChars(end, &readTo), &sax);
}

// Where the first character that is not blank stands, from `at`.
std::size_t skipBlanks(const std::string& text, std::size_t at);
// Where the value of a member begins, given where its name's closing quote ended.
std::size_t valueAfterKey(const std::string& text, std::size_t keyEnd);
// "line L, column C" of a byte offset, counted as the parser counts: lines end at line feeds.
std::string placeOf(const std::string& text, std::size_t offset);
// The parser's message without its exception tag; its own place when it names none.
std::string parserMessage(const std::string& text, std::size_t position, const std::exception& e);
// A name as it shows in a message: quoted, and cut short when long.
std::string shownName(const std::string& name);
// A message for the console and the control room: no control characters or broken UTF-8 from
// the file, and not longer than a line ought to be.
std::string printable(const std::string& problem);

inline constexpr const char* kNotAnObject = "the file must hold one JSON object, {...}";

// "line L, column C: " where the value of the top-level member `name` begins (its last
// occurrence, the one a document keeps), or nothing when it cannot be found.
std::string memberPlace(const std::string& text, const std::string& name);
// "line L, column C: " where element `index` (from 0) of the top-level member `name`'s list
// begins, or nothing.
std::string elementPlace(const std::string& text, const std::string& name, std::size_t index);

// The file as one JSON object; otherwise false, with the parser's message or the place of what
// stands where the object belongs.
bool parseObject(const std::string& text, nlohmann::json& doc, std::string& problem);

// A whole number that fits 64 bits (signed).
bool isWholeNumber(const nlohmann::json& value);

}  // namespace sk
