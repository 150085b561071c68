#include "providers/dlive/frame_decoder.h"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/errors.h"
#include "util/text.h"

namespace sk {
namespace {

namespace od = simdjson::ondemand;

// Deeper documents are refused rather than walked; chat frames nest five levels.
constexpr int kMaxDepth = 256;
// The service's reason for refusing a subscription is shown on the console: a line, not a page.
constexpr std::size_t kMaxRefusalBytes = 300;
// A chat mode is a word or two; the console and the dashboard show it.
constexpr std::size_t kMaxModeBytes = 100;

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
enum class Role { none, root, payload, data, lines, line, sender, firstError, deletedIds };

// The members read. Each counts at its first occurrence only.
enum Field : unsigned {
  fPayload,
  fData,
  fLines,
  fSender,
  fFrameType,
  fMessage,
  fGift,
  fContent,
  fLineType,
  fId,
  fMonth,
  fViewer,
  fIds,
  fAdd,
  fMode,
  fRoomRole,
  fRole,
  fSubscribing,
  fDisplayname,
  fUsername,
};

// What one frame yields; the views point into the parser's string buffer until the next frame.
struct Found {
  std::optional<std::string_view> type, message;  // of the frame
  std::optional<std::string_view> gift, content, lineType, id, mode, roomRole, role;
  std::optional<std::string_view> displayname, username;
  std::optional<std::int64_t> month, viewer;
  std::optional<bool> add, subscribing;
  std::vector<std::string_view> deletedIds;
  bool idsArray = false;   // "ids" was an array
  bool idsAllText = true;  // and every element of it a string
  unsigned seen = 0;

  bool first(Field field) {
    const unsigned bit = 1u << field;
    if (seen & bit) return false;
    seen |= bit;
    return true;
  }
};

// Where a scalar member goes, if it is one of the fields read.
struct Slot {
  std::optional<std::string_view>* text = nullptr;
  std::optional<std::int64_t>* count = nullptr;  // a whole number >= 0, or a string of digits
  std::optional<bool>* flag = nullptr;
  bool any() const { return text || count || flag; }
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

// Which role a member takes, given its parent's role and its name.
Role memberRole(Role parent, std::string_view key, Found& found) {
  switch (parent) {
    case Role::root:
      if (key == "payload" && found.first(fPayload)) return Role::payload;
      break;
    case Role::payload:
      if (key == "data" && found.first(fData)) return Role::data;
      break;
    case Role::data:
      if (key == "streamMessageReceived" && found.first(fLines)) return Role::lines;
      break;
    case Role::line:
      if (key == "sender" && found.first(fSender)) return Role::sender;
      if (key == "ids" && found.first(fIds)) return Role::deletedIds;
      break;
    default:
      break;
  }
  return Role::none;
}

// The slot that a scalar member fills, if it is one of the fields read.
Slot scalarSlot(Role parent, std::string_view key, Found& found) {
  Slot slot;
  switch (parent) {
    case Role::root:
      if (key == "type" && found.first(fFrameType)) slot.text = &found.type;
      break;
    case Role::payload:
    case Role::firstError:
      if (key == "message" && found.first(fMessage)) slot.text = &found.message;
      break;
    case Role::line:
      if (key.empty()) break;
      // Most members of a line are the text's own; test the first byte before the names.
      switch (key.front()) {
        case 'c':
          if (key == "content" && found.first(fContent)) slot.text = &found.content;
          break;
        case 'g':
          if (key == "gift" && found.first(fGift)) slot.text = &found.gift;
          break;
        case 't':
          if (key == "type" && found.first(fLineType)) slot.text = &found.lineType;
          break;
        case 'i':
          if (key == "id" && found.first(fId)) slot.text = &found.id;
          break;
        case 'r':
          if (key == "roomRole" && found.first(fRoomRole)) slot.text = &found.roomRole;
          if (key == "role" && found.first(fRole)) slot.text = &found.role;
          break;
        case 's':
          if (key == "subscribing" && found.first(fSubscribing)) slot.flag = &found.subscribing;
          break;
        case 'm':
          if (key == "month" && found.first(fMonth)) slot.count = &found.month;
          if (key == "mode" && found.first(fMode)) slot.text = &found.mode;
          break;
        case 'v':
          if (key == "viewer" && found.first(fViewer)) slot.count = &found.viewer;
          break;
        case 'a':
          if (key == "add" && found.first(fAdd)) slot.flag = &found.add;
          break;
        default:
          break;
      }
      break;
    case Role::sender:
      if (key == "displayname" && found.first(fDisplayname)) slot.text = &found.displayname;
      if (key == "username" && found.first(fUsername)) slot.text = &found.username;
      break;
    default:
      break;
  }
  return slot;
}

// A count written as decimal digits only: no sign, no fraction, within 64 bits.
std::optional<std::int64_t> countFrom(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The on-demand reader is lazy: it checks only what is read. One walk over every value (escapes
// decoded where there are any, every scalar checked) validates the whole frame and picks up the
// fields of the first chat line on the way.
void walk(od::value value, Role role, const Slot* slot, int depth, Found& found) {
  if (depth > kMaxDepth) throw Malformed{"nested too deeply"};
  od::json_type type{};  // set by the checked get below; GCC cannot see that
  check(value.type().get(type));
  switch (type) {
    case od::json_type::object: {
      od::object object;
      check(value.get_object().get(object));
      if (role == Role::lines || role == Role::deletedIds) role = Role::none;  // not an array
      for (auto result : object) {
        od::field field;
        check(std::move(result).get(field));
        const std::string_view key = keyOf(field);
        const Role childRole = role == Role::none ? Role::none : memberRole(role, key, found);
        const Slot childSlot = role == Role::none ? Slot{} : scalarSlot(role, key, found);
        walk(field.value(), childRole, childSlot.any() ? &childSlot : nullptr, depth + 1, found);
      }
      break;
    }
    case od::json_type::array: {
      od::array array;
      check(value.get_array().get(array));
      if (role == Role::deletedIds) found.idsArray = true;
      // The first chat line, or the first error of a payload that lists errors.
      Role firstRole = Role::none;
      if (role == Role::lines) firstRole = Role::line;
      if (role == Role::payload) firstRole = Role::firstError;
      for (auto element : array) {
        od::value item;
        check(element.get(item));
        if (role == Role::deletedIds) {
          std::optional<std::string_view> id;
          const Slot idSlot{.text = &id};
          walk(item, Role::none, &idSlot, depth + 1, found);
          if (id) {
            found.deletedIds.push_back(*id);
          } else {
            found.idsAllText = false;
          }
          continue;
        }
        walk(item, firstRole, nullptr, depth + 1, found);
        firstRole = Role::none;
      }
      break;
    }
    case od::json_type::string: {
      // Only escapes need checking or decoding; stage 1 has checked the rest. A string without
      // one is its own text, between its quotes, with no copy into the parser's buffer.
      const std::string_view raw = trimJsonSpace(value.raw_json_token());
      std::string_view text;
      if (raw.find('\\') == std::string_view::npos) {
        if (slot == nullptr || (!slot->text && !slot->count)) break;
        text = raw.substr(1, raw.size() - 2);
      } else {
        check(value.get_string().get(text));
      }
      if (slot == nullptr) break;
      if (slot->text) *slot->text = text;
      if (slot->count) *slot->count = countFrom(text);
      break;
    }
    default: {
      const std::string_view token = trimJsonSpace(value.raw_json_token());
      checkScalarToken(token);
      if (slot == nullptr) break;
      if (slot->count) *slot->count = countFrom(token);
      if (slot->flag && (token == "true" || token == "false")) *slot->flag = token == "true";
      break;
    }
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

// The kinds other than text and gifts, by the element's "type".
std::optional<ChannelEventKind> channelKindOf(std::string_view type) {
  if (type == "Follow") return ChannelEventKind::follow;
  if (type == "Subscription") return ChannelEventKind::subscription;
  if (type == "Host") return ChannelEventKind::host;
  if (type == "Delete") return ChannelEventKind::deletion;
  if (type == "Ban") return ChannelEventKind::ban;
  if (type == "Mod" || type == "Moderator") return ChannelEventKind::moderator;
  if (type == "ChatMode") return ChannelEventKind::chatMode;
  return std::nullopt;
}

// The channel event the first line holds, when it has every field its kind needs, of the right
// type; otherwise none, and the frame is ignored as before these kinds were read.
std::optional<ChannelEvent> channelEventFrom(const Found& found) {
  if (!found.lineType) return std::nullopt;
  const auto kind = channelKindOf(*found.lineType);
  if (!kind) return std::nullopt;
  ChannelEvent event;
  event.kind = *kind;
  const bool named = found.displayname.has_value();
  switch (*kind) {
    case ChannelEventKind::follow:
    case ChannelEventKind::ban:
      if (!named) return std::nullopt;
      break;
    case ChannelEventKind::subscription:
      if (!named || !found.month) return std::nullopt;
      event.months = *found.month;
      break;
    case ChannelEventKind::host:
      if (!named || !found.viewer) return std::nullopt;
      event.viewers = *found.viewer;
      break;
    case ChannelEventKind::moderator:
      if (!named || !found.add) return std::nullopt;
      event.added = *found.add;
      break;
    case ChannelEventKind::deletion:
      if (!found.idsArray || !found.idsAllText || found.deletedIds.empty()) return std::nullopt;
      event.deletedIds.assign(found.deletedIds.begin(), found.deletedIds.end());
      break;
    case ChannelEventKind::chatMode: {
      if (!found.mode) return std::nullopt;
      const std::string_view kept = utf8Prefix(*found.mode, kMaxModeBytes);
      event.mode = kept.size() < found.mode->size() ? std::string(kept) + "..." : std::string(kept);
      break;
    }
  }
  return event;
}

void takeSenderDetails(const Found& found, ChatEvent& event) {
  if (found.id) event.id = *found.id;
  if (found.username) event.username = *found.username;
  if (found.roomRole) event.roomRole = *found.roomRole;
  if (found.role) event.role = *found.role;
  event.subscribing = found.subscribing.value_or(false);
}

ChatEvent eventFrom(const Found& found) {
  ChatEvent event;
  if (found.type == "connection_ack") event.signal = FeedSignal::acknowledged;
  if (found.type == "error") {
    event.signal = FeedSignal::refused;
    event.refusal = refusalFrom(found.message);
  }
  if (found.displayname && (found.gift || found.content)) {
    if (found.gift) event.gift.emplace(*found.gift);
    if (found.content) event.text.emplace(*found.content);
    event.sender = *found.displayname;
    takeSenderDetails(found, event);
    return event;
  }
  if (auto channel = channelEventFrom(found)) {
    const bool aboutAViewer =
        channel->kind != ChannelEventKind::deletion && channel->kind != ChannelEventKind::chatMode;
    event.channel = std::move(channel);
    if (aboutAViewer) {
      event.sender = *found.displayname;
      takeSenderDetails(found, event);
    }
  }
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
