#pragma once
// The exact JSON text format of the state files and of everything sent to services: one line,
// ", " between items, ": " after keys, members in insertion order, ASCII only (\uXXXX escapes in
// lower-case hex, surrogate pairs beyond U+FFFF), short escapes for " \ \n \r \t \b \f, "/" kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sk {

// Appends the quoted, escaped form of a UTF-8 string. Invalid UTF-8 bytes are written as U+FFFD.
void appendJsonString(std::string& out, std::string_view text);
std::string jsonString(std::string_view text);

// A small streaming writer that inserts the separators; callers emit members in their order.
class JsonWriter {
 public:
  // compact = true writes "," and ":" with no blanks (for embedded payloads that a peer hashes).
  explicit JsonWriter(bool compact = false) : compact_(compact) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
  JsonWriter& value(bool flag);
  JsonWriter& rawValue(std::string_view json);  // already-encoded JSON
  // The value when there is one, otherwise null.
  template <typename T>
  JsonWriter& valueOrNull(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : rawValue("null");
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }
  // Drops the text written so far but keeps the separator state and the buffer: a long document
  // can go out in pieces (write str(), clear, go on), byte for byte as if written whole.
  void clearWritten() { out_.clear(); }

 private:
  void separate();
  std::string out_;
  bool compact_;
  bool needComma_ = false;
  bool afterKey_ = false;
};

}  // namespace sk
