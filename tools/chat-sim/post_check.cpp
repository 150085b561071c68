/*
 * Compares one chat post's headers and body with fixed and configured expectations and collects
 * the differences as lines of text. checkPost creates a verdict and a Checker that writes into it,
 * runs the header checks, then hands the body to checkBody; the post is valid only if no problem
 * was noted by the end. The body is judged first as text, against its own parsed value written out
 * again in canonical form, and then member by member. The same writer serves canonicalJsonText on
 * its own.
 */
#include "post_check.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace sim {

using ojson = nlohmann::ordered_json;

namespace {

void appendEscapedUnit(std::string& out, unsigned unit) {
  char hex[16];  // room for any unsigned value, though a UTF-16 unit takes four digits
  std::snprintf(hex, sizeof hex, "\\u%04x", unit);
  out += hex;
}

// Decodes UTF-8 (nlohmann only hands out valid UTF-8) and escapes per the bot's text form.
void appendCanonicalString(std::string& out, const std::string& s) {
  out.push_back('"');
  // The lead byte gives the length and the first bits of each character, and every further byte
  // adds six bits. For the bytes C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    unsigned cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    // The bound on i + k keeps a sequence that is cut short from reading past the end of the
    // string.
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // Advance before the switch: its continue statements go straight to the next turn of the loop,
    // which has no step of its own.
    i += len;
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out.push_back(static_cast<char>(cp));
    } else if (cp > 0xFFFF) {
      // Characters above U+FFFF need a UTF-16 surrogate pair. U+1F600 leaves 0xF600, whose upper
      // bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
      cp -= 0x10000;
      appendEscapedUnit(out, 0xD800 + (cp >> 10));
      appendEscapedUnit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      appendEscapedUnit(out, cp);
    }
  }
  out.push_back('"');
}

// Recurses through objects and arrays. The ordered JSON type keeps members as they arrived, so the
// output can be compared with the original text byte for byte.
void appendCanonical(std::string& out, const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        appendCanonicalString(out, it.key());
        out += ": ";
        appendCanonical(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case ojson::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        appendCanonical(out, item);
      }
      out.push_back(']');
      break;
    }
    case ojson::value_t::string:
      appendCanonicalString(out, v.get_ref<const std::string&>());
      break;
    default:
      // Numbers, booleans and null take the library's own spelling, so a number sent as 1e2 comes
      // back as 100.0 and the body no longer matches its canonical form.
      out += v.dump();
  }
}

// Keeps the members' order, so one vector comparison in members() catches missing, extra and
// misplaced names alike.
std::vector<std::string> memberNames(const ojson& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// Holds references to the caller's headers and verdict, so it must not outlive either of them.
class Checker {
 public:
  Checker(const std::multimap<std::string, std::string>& headers, PostVerdict& verdict)
      : headers_(headers), v_(verdict) {}

  // Returns the single value of a header, noting a problem when it is missing or doubled.
  const std::string* header(const std::string& name) {
    auto [lo, hi] = headers_.equal_range(name);
    if (lo == hi) {
      problem("missing header " + name);
      return nullptr;
    }
    // A doubled header is a problem in itself, but the first value is still returned so that the
    // caller can check it too.
    if (std::next(lo) != hi) problem("header " + name + " sent more than once");
    return &lo->second;
  }

  void headerEquals(const std::string& name, const std::string& expected) {
    // A missing header was already noted by header(), so the null result adds no second complaint.
    if (const std::string* value = header(name); value && *value != expected)
      problem("header " + name + " is \"" + *value + "\", expected \"" + expected + "\"");
  }

  // Callers index into the object only after this returns true. On a non-const document, indexing
  // an absent name would insert a null member.
  bool members(const ojson& object, const std::string& where,
               const std::vector<std::string>& expected) {
    if (!object.is_object()) {
      problem(where + " is not an object");
      return false;
    }
    if (memberNames(object) != expected) {
      problem(where + " members are [" + joined(memberNames(object)) + "], expected [" +
              joined(expected) + "]");
      return false;
    }
    return true;
  }

  void stringEquals(const ojson& value, const std::string& where, const std::string& expected) {
    if (!value.is_string())
      problem(where + " is not a string");
    else if (value.get_ref<const std::string&>() != expected)
      problem(where + " is \"" + value.get<std::string>() + "\", expected \"" + expected + "\"");
  }

  void problem(std::string text) { v_.problems.push_back(std::move(text)); }

 private:
  const std::multimap<std::string, std::string>& headers_;
  PostVerdict& v_;
};

void checkBody(Checker& c, PostVerdict& v, const std::string& body, const PostExpectations& e) {
  // One report is enough however many such bytes there are, hence the break.
  for (unsigned char ch : body) {
    if (ch >= 0x80) {
      c.problem("body holds non-ASCII bytes");
      break;
    }
  }
  ojson doc;
  try {
    doc = ojson::parse(body);
  } catch (const std::exception& ex) {
    c.problem(std::string("body is not JSON: ") + ex.what());
    return;
  }
  // The message is picked out before the shape checks, which may return early, so that an invalid
  // post can still be shown with its text. Each level is tested before the next is opened.
  if (const ojson* message =
          doc.is_object() && doc.contains("variables") && doc["variables"].is_object() &&
                  doc["variables"].contains("input") && doc["variables"]["input"].is_object() &&
                  doc["variables"]["input"].contains("message")
              ? &doc["variables"]["input"]["message"]
              : nullptr;
      message && message->is_string())
    v.text = message->get<std::string>();

  std::string canonical;
  appendCanonical(canonical, doc);
  // Catches spacing and escape differences that parsing hides: {"a":1} is written back as {"a": 1}
  // and so is reported.
  if (canonical != body) c.problem("body is not in the one-line JSON text form: " + canonical);

  if (!c.members(doc, "body", {"operationName", "variables", "extensions"})) return;
  c.stringEquals(doc["operationName"], "operationName", "SendStreamChatMessage");
  if (c.members(doc["variables"], "variables", {"input"})) {
    const ojson& input = doc["variables"]["input"];
    if (c.members(input, "variables.input", {"streamer", "message", "roomRole", "subscribing"})) {
      c.stringEquals(input["streamer"], "variables.input.streamer", e.streamer);
      if (!input["message"].is_string()) c.problem("variables.input.message is not a string");
      c.stringEquals(input["roomRole"], "variables.input.roomRole", "Moderator");
      if (input["subscribing"] != true) c.problem("variables.input.subscribing is not true");
    }
  }
  if (c.members(doc["extensions"], "extensions", {"persistedQuery"})) {
    const ojson& pq = doc["extensions"]["persistedQuery"];
    if (c.members(pq, "extensions.persistedQuery", {"version", "sha256Hash"})) {
      // The type test comes first because 1.0 compares equal to 1 in this library.
      if (!pq["version"].is_number_integer() || pq["version"] != 1)
        c.problem("extensions.persistedQuery.version is not 1");
      c.stringEquals(pq["sha256Hash"], "extensions.persistedQuery.sha256Hash", e.persistedQuery);
    }
  }
}

}  // namespace

// Text that is not JSON makes the parser throw, and the exception goes on to the caller.
std::string canonicalJsonText(const std::string& parsedFrom) {
  std::string out;
  appendCanonical(out, ojson::parse(parsedFrom));
  return out;
}

PostVerdict checkPost(const std::multimap<std::string, std::string>& headers,
                      const std::string& body, const PostExpectations& e) {
  PostVerdict v;
  Checker c(headers, v);
  c.headerEquals("accept", "*/*");
  // Compared here and not through headerEquals, which would quote the received value and the
  // expected key in the problem text.
  if (const std::string* auth = c.header("authorization")) {
    v.authorized = *auth == e.authKey;
    if (!v.authorized) c.problem("header authorization does not match the bot account's key");
  }
  c.headerEquals("content-type", "application/json");
  if (const std::string* fp = c.header("fingerprint"); fp && !fp->empty())
    c.problem("header fingerprint is not empty");
  c.headerEquals("gacid", "undefined");
  c.headerEquals("origin", e.origin);
  c.headerEquals("referer", e.origin + "/" + e.displayName);
  c.headerEquals("user-agent", kExpectedUserAgent);
  checkBody(c, v, body, e);
  // Must stay after all the checks, because validity is nothing more than an empty problem list.
  v.valid = v.problems.empty();
  return v;
}

}  // namespace sim
