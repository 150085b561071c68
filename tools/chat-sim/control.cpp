// /_control/... : the API through which tests and scripts drive the simulator.
#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <stdexcept>

#include "chat_frames.h"
#include "extensions_internal.h"
#include "sim.h"

namespace sim {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Thrown by the helpers below and turned into a 400 reply by handleControl. It derives from no
// standard exception, so the catch clauses for json::exception and std::logic_error in this file
// let it through.
struct BadRequest {
  std::string why;
};

// An empty body counts as {}, so a route whose members are all optional can be called without one.
// An array, a bare number or broken JSON is refused.
json parseBody(const HttpRequest& req) {
  if (req.body().empty()) return json::object();
  // With false as the third argument a syntax error gives a discarded value instead of an
  // exception.
  json body = json::parse(req.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw BadRequest{"body is not a JSON object"};
  return body;
}

// Turns a misspelt member into a 400 that names it, where it would otherwise be ignored without a
// word.
void onlyKeys(const json& body, const std::set<std::string>& allowed) {
  for (auto it = body.begin(); it != body.end(); ++it)
    if (!allowed.count(it.key())) throw BadRequest{"unknown member \"" + it.key() + "\""};
}

// Reads a required member. A JSON null counts as present and fails as the wrong type for a string.
// Number kinds are converted, so 2.5 read as long long gives 2; wholeNumber is the strict reader.
template <typename T>
T member(const json& body, const char* name) {
  if (!body.contains(name)) throw BadRequest{std::string("missing member \"") + name + "\""};
  try {
    return body.at(name).get<T>();
  } catch (const json::exception&) {
    throw BadRequest{std::string("member \"") + name + "\" has the wrong type"};
  }
}

// Leaves target as it was when the member is absent, so the caller's default or current value
// stands. A present member of the wrong type throws before the assignment.
template <typename T>
void setIfPresent(const json& body, const char* name, T& target) {
  if (body.contains(name)) target = member<T>(body, name);
}

// A JSON integer, not a fraction, a numeric string or a boolean (which nlohmann would convert).
long long wholeNumber(const json& body, const char* name, long long least) {
  if (!body.contains(name)) throw BadRequest{std::string("missing member \"") + name + "\""};
  const json& value = body.at(name);
  // nlohmann counts unsigned values as integers too, and 9223372036854775808 would turn negative
  // when read as long long, hence the upper bound. Numbers too large even for 64 unsigned bits are
  // parsed as floating point and fail the first test.
  const bool fits = value.is_number_integer() &&
                    (!value.is_number_unsigned() ||
                     value.get<unsigned long long>() <= std::numeric_limits<long long>::max());
  if (!fits) throw BadRequest{std::string("member \"") + name + "\" is not a whole number"};
  const auto n = value.get<long long>();
  // The bound itself is allowed: a least of 1 accepts 1 and refuses 0.
  if (n < least)
    throw BadRequest{std::string("member \"") + name + "\" is less than " + std::to_string(least)};
  return n;
}

// Absent members keep the defaults of SenderStanding. Only roomRole is held to a fixed set; role
// may be any string.
SenderStanding standingOf(const json& body) {
  SenderStanding standing;
  setIfPresent(body, "roomRole", standing.roomRole);
  setIfPresent(body, "role", standing.role);
  setIfPresent(body, "subscribing", standing.subscribing);
  if (standing.roomRole != "Owner" && standing.roomRole != "Moderator" &&
      standing.roomRole != "Member")
    throw BadRequest{"member \"roomRole\" is not \"Owner\", \"Moderator\" or \"Member\""};
  return standing;
}

// One element that is not a string makes the whole list the wrong type, so no partial deletion is
// sent.
std::vector<std::string> deletedIds(const json& body) {
  const auto ids = member<std::vector<std::string>>(body, "ids");
  if (ids.empty()) throw BadRequest{"member \"ids\" is empty"};
  return ids;
}

// The frame a channel-event route sends (nullopt for another route), built from a body read in
// full, so that a bad member sends nothing.
std::optional<std::string> channelEventFrame(const HttpRequest& req, const std::string& path) {
  static const std::set<std::string> kRoutes{"/_control/follow",  "/_control/sub", "/_control/host",
                                             "/_control/delete",  "/_control/ban", "/_control/mod",
                                             "/_control/chatmode"};
  // Checked before the body is parsed, so a request for another route is not refused here for a
  // body that this function doesn't understand.
  if (!kRoutes.count(path)) return std::nullopt;
  const json body = parseBody(req);
  if (path == "/_control/follow") {
    onlyKeys(body, {"name"});
    return followFrame(member<std::string>(body, "name"));
  }
  if (path == "/_control/sub") {
    onlyKeys(body, {"name", "months"});
    // A missing month count means 1, but an explicit 0 is refused.
    const auto months = body.contains("months") ? wholeNumber(body, "months", 1) : 1;
    return subscriptionFrame(member<std::string>(body, "name"), months);
  }
  if (path == "/_control/host") {
    onlyKeys(body, {"name", "viewers"});
    const auto viewers = wholeNumber(body, "viewers", 0);
    return hostFrame(member<std::string>(body, "name"), viewers);
  }
  if (path == "/_control/delete") {
    onlyKeys(body, {"ids"});
    return deletionFrame(deletedIds(body));
  }
  if (path == "/_control/ban") {
    onlyKeys(body, {"name"});
    return banFrame(member<std::string>(body, "name"));
  }
  if (path == "/_control/mod") {
    onlyKeys(body, {"name", "add"});
    const auto add = member<bool>(body, "add");
    return moderatorFrame(member<std::string>(body, "name"), add);
  }
  // The last route has no test of its own, so a path added to kRoutes needs its branch above this
  // point or it is treated as a chat mode.
  onlyKeys(body, {"mode"});  // /_control/chatmode
  return chatModeFrame(member<std::string>(body, "mode"));
}

// Two digits make one byte, the high half first: "c3a9" gives 12*16+3 = 0xC3 and 10*16+9 = 0xA9.
std::string fromHex(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw BadRequest{"hex holds a character that is not a hex digit"};
  };
  // Must come before the loop, which reads hex[i + 1] for every even i.
  if (hex.size() % 2 != 0) throw BadRequest{"hex has an odd number of digits"};
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return out;
}

// Walks the list by reference, so the caller holds sim.mu while it runs.
ojson postsJson(const std::vector<RecordedPost>& posts) {
  ojson list = ojson::array();
  for (const auto& p : posts) {
    ojson headers = ojson::object();
    for (const auto& [name, value] : p.headers) headers[name] = value;
    list.push_back(ojson{{"text", p.text},
                         {"valid", p.valid},
                         {"problems", p.problems},
                         {"body", p.body},
                         {"headers", headers}});
  }
  return ojson{{"posts", list}};
}

// Takes sim.mu itself, so setFaults calls it only after its own lock is gone. The feed's part is
// fetched first, which keeps the hub's mutex and sim.mu from being held together.
ojson faultsJson(Sim& sim) {
  ojson out = sim.feed().faultState();
  std::lock_guard lock(sim.mu);
  const PostFaults& f = sim.postFaults;
  out["postStatus"] = f.status;
  out["postNonJson"] = f.nonJson;
  out["postDelayMs"] = f.delayMs;
  out["postHang"] = f.hang;
  out["echo"] = f.echo;
  return out;
}

ojson uptimeJson(const UptimeSettings& u) {
  return ojson{{"segment", u.segment},
               {"online", u.online},
               {"crlf", u.crlf},
               {"garbled", u.garbled},
               {"garbledMedia", u.garbledMedia},
               {"redirect", u.redirect},
               {"trailingBreak", u.trailingBreak}};
}

// GET /_control/posts/since?from=N: the posts from the N-th on (0 the first), each with when it
// arrived and how it was answered, and "next", the N to ask from next time. A long rehearsal polls
// this instead of reading the whole list again; "next" starts again from 0 after a clear.
Reply postsSince(Sim& sim, const HttpRequest& req) {
  const std::string target(req.target());
  const auto query = target.find('?');
  long long from = 0;
  if (query != std::string::npos) {
    const std::string q = target.substr(query + 1);
    // rfind with position 0 tests only for the prefix.
    if (q.rfind("from=", 0) != 0) throw BadRequest{"the query is not from=N"};
    try {
      std::size_t used = 0;
      from = std::stoll(q.substr(5), &used);
      // stoll stops at the first character that is no digit, so "12abc" gives 12 with used at 2
      // against a length of 5, and is refused. "from=" with nothing after it and a number too
      // large throw invalid_argument and out_of_range, both of them std::logic_error.
      if (used != q.size() - 5 || from < 0) throw BadRequest{"from is not a whole number"};
    } catch (const std::logic_error&) {
      throw BadRequest{"from is not a whole number"};
    }
  }
  ojson list = ojson::array();
  // Held from the count to the end of the list, so "next" agrees with the posts returned even
  // while new ones arrive.
  std::lock_guard lock(sim.mu);
  const auto total = static_cast<long long>(sim.posts.size());
  // With 5 posts, from=3 lists 3 and 4 and gives next 5. A from beyond the end is cut to the total
  // and gives an empty list.
  for (long long i = std::min(from, total); i < total; ++i) {
    const RecordedPost& p = sim.posts[static_cast<std::size_t>(i)];
    list.push_back(ojson{{"n", i},
                         {"text", p.text},
                         {"valid", p.valid},
                         {"atMs", p.receivedAtMs},
                         {"outcome", p.outcome}});
  }
  return jsonReply(200, ojson{{"posts", list}, {"next", total}});
}

// Changes only the members named in the body and replies with the full fault state after the
// change.
Reply setFaults(Sim& sim, const json& body) {
  onlyKeys(body, {"closeAfterFrames", "refuseConnections", "refuseForMs", "postStatus",
                  "postNonJson", "postDelayMs", "postHang", "echo", "dropFeed"});
  // Read everything first so that a bad member changes nothing.
  std::optional<long long> closeAfter;
  std::optional<bool> refuse;
  std::optional<long long> refuseMs;
  if (body.contains("closeAfterFrames")) closeAfter = member<long long>(body, "closeAfterFrames");
  if (body.contains("refuseConnections")) refuse = member<bool>(body, "refuseConnections");
  if (body.contains("refuseForMs")) refuseMs = member<long long>(body, "refuseForMs");
  const bool drop = body.contains("dropFeed") && member<bool>(body, "dropFeed");
  // Starts from the current settings, so members left out of the body keep their values.
  PostFaults f;
  {
    std::lock_guard lock(sim.mu);
    f = sim.postFaults;
  }
  setIfPresent(body, "postStatus", f.status);
  setIfPresent(body, "postNonJson", f.nonJson);
  setIfPresent(body, "postDelayMs", f.delayMs);
  setIfPresent(body, "postHang", f.hang);
  setIfPresent(body, "echo", f.echo);

  // The feed's settings go through the hub, outside sim.mu.
  if (closeAfter) sim.feed().setCloseAfterFrames(*closeAfter);
  if (refuse) sim.feed().setRefuse(*refuse);
  if (refuseMs) sim.feed().refuseFor(std::chrono::milliseconds(*refuseMs));
  {
    std::lock_guard lock(sim.mu);
    sim.postFaults = f;
    // Wakes the threads that wait on sim.changed, so that they can look at the new faults.
    sim.changed.notify_all();
  }
  // Comes last so that a client which reconnects at once already meets the new refusal and frame
  // limit.
  if (drop) sim.feed().dropAll();
  return jsonReply(200, faultsJson(sim));
}

Reply setUptime(Sim& sim, const json& body) {
  onlyKeys(body,
           {"segment", "online", "crlf", "garbled", "garbledMedia", "redirect", "trailingBreak"});
  std::lock_guard lock(sim.mu);
  // Edits a copy and stores it only when every member has been read, so a bad one changes nothing.
  // The lock spans the read and the write, so two requests can't undo each other's changes.
  UptimeSettings u = sim.uptime;
  setIfPresent(body, "segment", u.segment);
  setIfPresent(body, "online", u.online);
  setIfPresent(body, "crlf", u.crlf);
  setIfPresent(body, "garbled", u.garbled);
  setIfPresent(body, "garbledMedia", u.garbledMedia);
  setIfPresent(body, "redirect", u.redirect);
  setIfPresent(body, "trailingBreak", u.trailingBreak);
  sim.uptime = u;
  return jsonReply(200, uptimeJson(u));
}

// Tries the built-in routes first, then the extensions, then gives a 404. A known path with the
// wrong method matches no built-in route and also goes on to the extensions.
Reply route(Sim& sim, const HttpRequest& req, const std::string& path) {
  const bool post = req.method() == boost::beast::http::verb::post;
  const bool get = req.method() == boost::beast::http::verb::get;
  if (post && path == "/_control/chat") {
    const json body = parseBody(req);
    onlyKeys(body, {"sender", "text", "roomRole", "role", "subscribing"});
    const auto sender = member<std::string>(body, "sender");
    const auto text = member<std::string>(body, "text");
    // The standing is checked while the arguments are evaluated, so a bad roomRole is refused
    // before the line is sent.
    const SentLine sent = sim.sendChatLine(sender, text, standingOf(body));
    return jsonReply(200, ojson{{"delivered", sent.delivered}, {"id", sent.id}});
  }
  if (post && path == "/_control/gift") {
    const json body = parseBody(req);
    onlyKeys(body, {"sender", "gift"});
    const std::string frame =
        giftFrame(member<std::string>(body, "sender"), member<std::string>(body, "gift"));
    return jsonReply(200, {{"delivered", sim.feed().deliver(frame)}});
  }
  if (post) {
    // nullopt means that the path is no channel event, and control falls through to the routes
    // below.
    if (const auto frame = channelEventFrame(req, path))
      return jsonReply(200, {{"delivered", sim.feed().deliver(*frame)}});
  }
  if (post && path == "/_control/frame") {
    const json body = parseBody(req);
    onlyKeys(body, {"raw", "hex"});
    // "hex" carries bytes that a JSON text cannot, such as broken UTF-8.
    const std::string raw = body.contains("hex") ? fromHex(member<std::string>(body, "hex"))
                                                 : member<std::string>(body, "raw");
    return jsonReply(200, {{"delivered", sim.feed().deliver(raw)}});
  }
  if (post && path == "/_control/flood") {
    const json body = parseBody(req);
    onlyKeys(body, {"sender", "text", "count", "senders"});
    const auto count = member<long long>(body, "count");
    if (count < 0) throw BadRequest{"count is negative"};
    const auto sender = member<std::string>(body, "sender");
    const auto text = member<std::string>(body, "text");
    // "senders": N viewers, the sender's name with 0 to N-1 after it, each saying the text in
    // turn.
    const long long senders = body.contains("senders") ? member<long long>(body, "senders") : 0;
    // One frame per viewer is built and held in memory before anything is sent, so the number
    // needs a ceiling.
    if (senders < 0 || senders > 100'000) throw BadRequest{"senders is out of range"};
    std::vector<std::string> frames;
    // "bob" with 3 senders gives bob0, bob1 and bob2, and a count of 5 sends 0, 1, 2, 0, 1 to each
    // subscribed connection. Each frame is built once, so its repeats carry the same element id
    // and time.
    for (long long i = 0; i < senders; ++i)
      frames.push_back(chatTextFrame(sender + std::to_string(i), text));
    const FloodResult r = senders == 0 ? sim.feed().flood(chatTextFrame(sender, text), count)
                                       : sim.feed().floodInTurn(frames, count);
    return jsonReply(
        200, ojson{{"sent", r.sent}, {"connections", r.connections}, {"seconds", r.seconds}});
  }
  if (get && path == "/_control/posts") {
    std::lock_guard lock(sim.mu);
    return jsonReply(200, postsJson(sim.posts));
  }
  if (get && path == "/_control/posts/since") return postsSince(sim, req);
  if (post && path == "/_control/posts/clear") {
    std::lock_guard lock(sim.mu);
    // Taken before the clear, since the reply tells how many posts were dropped. The postsReceived
    // counter is left alone.
    const auto n = sim.posts.size();
    sim.posts.clear();
    return jsonReply(200, {{"cleared", n}});
  }
  if (get && path == "/_control/state") {
    // Asked for before sim.mu is taken, as in faultsJson.
    ojson state = sim.feed().state();
    std::lock_guard lock(sim.mu);
    state["postsReceived"] = sim.postsReceived;
    return jsonReply(200, state);
  }
  if (get && path == "/_control/faults") return jsonReply(200, faultsJson(sim));
  if (post && path == "/_control/faults") return setFaults(sim, parseBody(req));
  if (get && path == "/_control/uptime") {
    std::lock_guard lock(sim.mu);
    return jsonReply(200, uptimeJson(sim.uptime));
  }
  if (post && path == "/_control/uptime") return setUptime(sim, parseBody(req));
  if (post && path == "/_control/shutdown") {
    Reply r = jsonReply(200, {{"shuttingDown", true}});
    r.res.keep_alive(false);
    // Handed over with the reply instead of being called here, where the reply could not yet have
    // been written.
    r.after = [] { shutdownNow(); };
    return r;
  }

  SimRequest ext{
      std::string(req.method_string()), std::string(req.target()), {}, req.body(), sim.origin()};
  // Names are lower-cased so that an extension finds a header however the client wrote it. When a
  // header is repeated, the last value stays.
  for (const auto& field : req)
    ext.headers[lowerAscii(std::string(field.name_string()))] = std::string(field.value());
  // Asked in the order of registration; the first one that returns a response answers, and the
  // rest are not asked.
  for (auto& extension : registeredExtensions())
    if (auto res = extension->control(ext))
      return makeReply(res->status, res->contentType, res->body);
  return jsonReply(
      404, {{"error", "no control route " + std::string(req.method_string()) + " " + path}});
}

}  // namespace

// Only BadRequest becomes a 400 here; any other exception goes on to the caller.
Reply handleControl(Sim& sim, const HttpRequest& req, const std::string& path) {
  try {
    return route(sim, req, path);
  } catch (const BadRequest& e) {
    return jsonReply(400, {{"error", e.why}});
  }
}

}  // namespace sim
