#include "providers/dlive/frame_decoder.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <utility>

#include "core/errors.h"
#include "util/text.h"

namespace sk {
namespace {

namespace od = simdjson::ondemand;

// Deeper documents are refused rather than walked; chat frames nest five levels.
constexpr int kMaxDepth = 256;
// The service's reason for refusing a subscription is shown on the console: a line, not a page.
constexpr std::size_t kMaxRefusalBytes = 300;

struct Malformed {
  const char* what;
};

void check(simdjson::error_code error) {
  if (error != simdjson::SUCCESS) throw Malformed{simdjson::error_message(error)};
}

std::string_view trimJsonSpace(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  return text;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// JSON number grammar, checked on the text itself: the on-demand reader only checks numbers that
// are read as numbers, and valid numbers beyond double or 64-bit range must not fail a frame.
bool isJsonNumber(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && text[i] == '-') ++i;
  if (i >= n) return false;
  if (text[i] == '0') {
    ++i;
  } else if (isDigit(text[i])) {
    while (i < n && isDigit(text[i])) ++i;
  } else {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (i >= n || !isDigit(text[i])) return false;
    while (i < n && isDigit(text[i])) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || !isDigit(text[i])) return false;
    while (i < n && isDigit(text[i])) ++i;
  }
  return i == n;
}

void checkScalarToken(std::string_view raw) {
  const std::string_view token = trimJsonSpace(raw);
  if (token == "true" || token == "false" || token == "null" || isJsonNumber(token)) return;
  throw Malformed{"invalid literal or number"};
}

// Where a value stands on the path to the fields read: those of the first chat line, the frame's
// type and an error's message (payload.message, or the message of payload's first element when
// the payload is a list of errors). Only the first member of a given name counts; a member of the
// wrong type ends the path there.
enum class Role { none, root, payload, data, lines, line, sender, firstError };

// What one frame yields; the views point into the parser's string buffer until the next frame.
struct Found {
  std::optional<std::string_view> gift, content, displayname, type, message;
  bool payload = false, data = false, lines = false, line = false;
  bool gift_ = false, content_ = false, sender = false, displaynameSeen = false;
  bool typeSeen = false, messageSeen = false;
};

// A key as written, without its quotes, when it holds no escape (the common case); stage 1 has
// already checked its encoding and that it holds no raw control character.
std::optional<std::string_view> plainKey(const od::raw_json_string& raw) {
  const char* begin = raw.raw();
  const char* end = begin;
  for (; *end != '"'; ++end) {
    if (*end == '\\') return std::nullopt;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

std::string_view keyOf(od::field& field) {
  if (auto plain = plainKey(field.key())) return *plain;
  std::string_view key;
  check(field.unescaped_key().get(key));  // validates the escapes
  return key;
}

// Which role a member takes, given its parent's role and its name (first occurrence only).
Role memberRole(Role parent, std::string_view key, Found& found) {
  const auto first = [](bool& seen) { return !std::exchange(seen, true); };
  switch (parent) {
    case Role::root:
      if (key == "payload" && first(found.payload)) return Role::payload;
      break;
    case Role::payload:
      if (key == "data" && first(found.data)) return Role::data;
      break;
    case Role::data:
      if (key == "streamMessageReceived" && first(found.lines)) return Role::lines;
      break;
    case Role::line:
      if (key == "sender" && first(found.sender)) return Role::sender;
      break;
    default:
      break;
  }
  return Role::none;
}

// The slot that a string member fills, if it is one of the fields read.
std::optional<std::string_view>* stringSlot(Role parent, std::string_view key, Found& found) {
  const auto first = [](bool& seen) { return !std::exchange(seen, true); };
  if (parent == Role::root && key == "type" && first(found.typeSeen)) return &found.type;
  if ((parent == Role::payload || parent == Role::firstError) && key == "message" &&
      first(found.messageSeen))
    return &found.message;
  if (parent == Role::line && key == "gift" && first(found.gift_)) return &found.gift;
  if (parent == Role::line && key == "content" && first(found.content_)) return &found.content;
  if (parent == Role::sender && key == "displayname" && first(found.displaynameSeen))
    return &found.displayname;
  return nullptr;
}

// The on-demand reader is lazy: it checks only what is read. One walk over every value (escapes
// decoded where there are any, every scalar checked) validates the whole frame and picks up the
// fields of the first chat line on the way.
void walk(od::value value, Role role, std::optional<std::string_view>* slot, int depth,
          Found& found) {
  if (depth > kMaxDepth) throw Malformed{"nested too deeply"};
  od::json_type type{};  // set by the checked get below; GCC cannot see that
  check(value.type().get(type));
  switch (type) {
    case od::json_type::object: {
      od::object object;
      check(value.get_object().get(object));
      if (role == Role::lines) role = Role::none;  // an object where the array belongs
      for (auto result : object) {
        od::field field;
        check(std::move(result).get(field));
        const std::string_view key = keyOf(field);
        const Role childRole = role == Role::none ? Role::none : memberRole(role, key, found);
        auto* childSlot = role == Role::none ? nullptr : stringSlot(role, key, found);
        walk(field.value(), childRole, childSlot, depth + 1, found);
      }
      break;
    }
    case od::json_type::array: {
      od::array array;
      check(value.get_array().get(array));
      // The first chat line, or the first error of a payload that lists errors.
      Role firstRole = Role::none;
      if (role == Role::lines) firstRole = Role::line;
      if (role == Role::payload) firstRole = Role::firstError;
      for (auto element : array) {
        od::value item;
        check(element.get(item));
        walk(item, firstRole, nullptr, depth + 1, found);
        firstRole = Role::none;
      }
      break;
    }
    case od::json_type::string: {
      if (slot == nullptr) {
        // Only escapes need checking; stage 1 has checked the rest.
        if (value.raw_json_token().find('\\') == std::string_view::npos) break;
      }
      std::string_view text;
      check(value.get_string().get(text));
      if (slot != nullptr) *slot = text;
      break;
    }
    default:
      checkScalarToken(value.raw_json_token());
      break;
  }
}

// Validates the whole document and returns what it holds of the first chat line.
Found readDocument(od::document& doc, std::string_view frame) {
  Found found;
  od::json_type type{};  // set by the checked get below; GCC cannot see that
  check(doc.type().get(type));
  if (type == od::json_type::object || type == od::json_type::array) {
    od::value root;
    check(doc.get_value().get(root));
    walk(root, type == od::json_type::object ? Role::root : Role::none, nullptr, 1, found);
    // Past the last token, the location is out of bounds; anything else is trailing text.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
      throw Malformed{"text after the end of the document"};
    return found;
  }
  // A lone scalar: it must be the whole frame.
  std::string_view token;
  check(doc.raw_json_token().get(token));
  if (trimJsonSpace(token) != trimJsonSpace(frame)) throw Malformed{"text after the value"};
  if (type == od::json_type::string) {
    std::string_view text;
    check(doc.get_string().get(text));
  } else {
    checkScalarToken(token);
  }
  return found;
}

// The service's reason, bounded; "..." marks a cut.
std::string refusalFrom(std::optional<std::string_view> message) {
  if (!message) return {};
  const std::string_view kept = utf8Prefix(*message, kMaxRefusalBytes);
  return kept.size() < message->size() ? std::string(kept) + "..." : std::string(kept);
}

ChatEvent eventFrom(const Found& found) {
  ChatEvent event;
  if (found.type == "connection_ack") event.signal = FeedSignal::acknowledged;
  if (found.type == "error") {
    event.signal = FeedSignal::refused;
    event.refusal = refusalFrom(found.message);
  }
  if (!found.displayname || (!found.gift && !found.content)) return event;
  if (found.gift) event.gift.emplace(*found.gift);
  if (found.content) event.text.emplace(*found.content);
  event.sender = *found.displayname;
  return event;
}

}  // namespace

ChatEvent decodeFrame(std::string_view frame) {
  // One parser and one padded copy per thread: both keep their memory from frame to frame.
  thread_local od::parser parser;
  thread_local std::string scratch;
  scratch.reserve(frame.size() + simdjson::SIMDJSON_PADDING);
  scratch.assign(frame);
  const simdjson::padded_string_view input(scratch.data(), scratch.size(), scratch.capacity());
  try {
    // The on-demand reader does not promise to check the encoding of text it never reads.
    if (!simdjson::validate_utf8(scratch.data(), scratch.size())) throw Malformed{"invalid UTF-8"};
    od::document doc;
    check(parser.iterate(input).get(doc));
    return eventFrom(readDocument(doc, frame));
  } catch (const Malformed& malformed) {
    throw FeedFailure(std::string("chat feed sent a frame that is not JSON: ") + malformed.what);
  }
}

}  // namespace sk
