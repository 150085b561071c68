// The simulator on its own: the feed protocol, post checks, playlists, faults and floods.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>

#include "harness/harness.h"

// POSIX leaves this declaration to the program; posix_spawn gets it so that the simulator inherits
// the test's environment.
extern char** environ;

namespace sk::e2e {
namespace {

// A ceiling rather than a delay: the waits end as soon as the frame or line arrives. Checks that
// an open feed stays silent pass a shorter time of their own.
const Millis kWait(5000);

// Takes a data frame and returns its first event. at() throws when a level is missing, so an ack
// or error frame fails the test here instead of yielding null.
json element(const std::string& frame) {
  return json::parse(frame).at("payload").at("data").at("streamMessageReceived").at(0);
}

// Built as text and not with json::dump, because the simulator checks the spacing and the member
// order as well as the values. The message must already be JSON-escaped.
std::string validBody(const std::string& escapedMessage) {
  return std::string(R"({"operationName": "SendStreamChatMessage", "variables": {"input": )") +
         R"({"streamer": "streamer", "message": ")" + escapedMessage +
         R"(", "roomRole": "Moderator", "subscribing": true}}, "extensions": )" +
         R"({"persistedQuery": {"version": 1, "sha256Hash": ")" + kSimPersistedQuery + R"("}}})";
}

// Headers and body stay separate and editable, so that a test can start from a valid post and
// spoil one thing.
struct PostRequest {
  std::map<std::string, std::string> headers;
  std::string body;

  std::vector<std::string> headerLines() const {
    std::vector<std::string> out;
    // libcurl sends an empty header when it is written "name;" and leaves the header out for
    // "name:". The fingerprint must be present and empty, so the difference matters.
    for (const auto& [name, value] : headers)
      out.push_back(value.empty() ? name + ";" : name + ": " + value);
    return out;
  }
};

// Takes the origin as text so that it also serves the typed console, which has no Sim object.
// Origin and Referer both follow from it and have to match the simulator that gets the post.
PostRequest validPost(const std::string& origin, const std::string& escapedMessage) {
  return {{{"accept", "*/*"},
           {"authorization", kSimAuthKey},
           {"content-type", "application/json"},
           {"fingerprint", ""},
           {"gacid", "undefined"},
           {"Origin", origin},
           {"Referer", origin + "/" + kSimDisplayName},
           {"User-Agent", kUserAgent}},
          validBody(escapedMessage)};
}

PostRequest validPost(const Sim& sim, const std::string& escapedMessage) {
  return validPost(sim.origin(), escapedMessage);
}

HttpResult send(const std::string& origin, const PostRequest& post) {
  return httpRequest("POST", origin + "/", post.headerLines(), post.body);
}

HttpResult send(const Sim& sim, const PostRequest& post) {
  return send(sim.origin(), post);
}

TEST(SimFeed, SpeaksTheSubscriptionProtocolAndDeliversChat) {
  // A keep-alive every 0.2 s, so that the second one arrives well within the two seconds allowed
  // for it below.
  Sim sim({"--ka-seconds", "0.2"});
  FeedClient client(sim.port());
  // Kept as text because the simulator reports the frames it received, and they are compared
  // character for character.
  const std::string init = R"({"type": "connection_init", "payload": {}})";
  const std::string start =
      R"({"id": "1", "type": "start", "payload": {"variables": {"streamer": "streamer"}, )"
      R"("extensions": {}, "operationName": "StreamMessageSubscription", "query": "q\n"}})";
  client.send(init);
  client.send(start);
  // The order is part of the protocol: the acknowledgement first, then a keep-alive at once, then
  // more at the interval.
  EXPECT_EQ(client.receive(kWait), R"({"type":"connection_ack"})");
  EXPECT_EQ(client.receive(kWait), R"({"type":"ka"})");
  EXPECT_EQ(client.receive(Millis(2000)), R"({"type":"ka"})") << "keep-alives repeat";

  json state = sim.state();
  EXPECT_EQ(state["initFrame"], init);
  EXPECT_EQ(state["startFrame"], start);
  EXPECT_EQ(state["subscribed"], 1);
  EXPECT_EQ(state["connectionsAccepted"], 1);
  // This client's upgrade request carried no Origin header, which the simulator reports as null.
  EXPECT_EQ(state["lastUpgrade"]["origin"], nullptr);

  // The control calls return how many subscribed feeds got the frame: one here, and 0 when nobody
  // is subscribed.
  EXPECT_EQ(sim.chat("Alice", "hi there \xc3\xa9"), 1);
  // receiveData passes over the keep-alives that go on arriving every 0.2 s; receive, used above,
  // returns them.
  json line = element(*client.receiveData(kWait));
  EXPECT_EQ(line["type"], "Message");
  EXPECT_EQ(line["content"], "hi there \xc3\xa9");
  EXPECT_EQ(line["sender"]["displayname"], "Alice");
  // The username is the display name in lower case; the tests rely on this for each sender.
  EXPECT_EQ(line["sender"]["username"], "alice");

  EXPECT_EQ(sim.gift("Bob", "LEMON"), 1);
  json gift = element(*client.receiveData(kWait));
  EXPECT_EQ(gift["type"], "Gift");
  EXPECT_EQ(gift["gift"], "LEMON");
  EXPECT_EQ(gift["sender"]["displayname"], "Bob");
  // A gift has no chat text, so the member must be absent and not merely empty.
  EXPECT_FALSE(gift.contains("content"));

  // A raw frame goes out as given, even when it is not JSON, so that a reader's handling of bad
  // input can be tested.
  EXPECT_EQ(sim.rawFrame("{not json"), 1);
  EXPECT_EQ(client.receiveData(kWait), "{not json");
  // The chat line, the gift and the raw frame. The acknowledgement and the keep-alives are not
  // counted.
  EXPECT_EQ(sim.state()["framesSent"], 3);
}

TEST(SimFeed, RefusesASubscriptionToAnotherStreamer) {
  Sim sim;
  FeedClient client(sim.port());
  client.subscribe(sim, "someoneelse");
  // The error comes as a frame with the id of the start it answers, not as a closed connection.
  const json error = json::parse(*client.receiveData(kWait));
  EXPECT_EQ(error["type"], "error");
  EXPECT_EQ(error["id"], "1");
  // The reason, as a GraphQL-over-WebSocket error frame carries it.
  EXPECT_EQ(error["payload"]["message"], R"(payload.variables.streamer is not "streamer")");
  // The refused client is still connected but not subscribed, so the line reaches nobody.
  EXPECT_EQ(sim.chat("alice", "hello"), 0);
  EXPECT_EQ(sim.state()["subscribed"], 0);
  EXPECT_FALSE(sim.state()["startProblems"].empty());
  EXPECT_EQ(sim.state()["subscriptionsRefused"], 1);
}

// An event element as the feed must carry it: `fields`, plus the sender members the
// subscription's sender fragment asks for when `sender` is given.
json eventElement(json fields, const char* sender = nullptr) {
  // Deletions and chat modes come from no sender and keep just their own fields.
  if (!sender) return fields;
  std::string username = sender;
  for (char& c : username) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  fields["subscribing"] = false;
  fields["role"] = "None";
  fields["roomRole"] = "Member";
  // "?" marks values the service makes up. EachControlCallSendsTheServicesFrame writes the same
  // mark into the received frame once it has seen a non-empty string there.
  fields["sender"] = {{"id", "?"},
                      {"username", username},
                      {"displayname", sender},
                      {"avatar", "?"},
                      {"partnerStatus", "NONE"}};
  return fields;
}

TEST(SimEvents, EachControlCallSendsTheServicesFrame) {
  struct Case {
    const char* name;
    std::function<int(Sim&)> send;
    json expected;  // "?" where any non-empty string will do (the service's own ids)
  };
  // The comparison includes the types: month is a string in the frame and viewer a number, so "3"
  // and 3 are not interchangeable.
  const Case cases[] = {
      {"follow", [](Sim& s) { return s.follow("CarolAnn"); },
       eventElement({{"type", "Follow"}, {"id", "?"}}, "CarolAnn")},
      {"subscription", [](Sim& s) { return s.subscribe("Dave", 3); },
       eventElement({{"type", "Subscription"}, {"id", "?"}, {"month", "3"}}, "Dave")},
      {"subscription, month left out",
       [](Sim& s) {
         // Goes through the plain control call because subscribe() is given a month; a body
         // without months has to mean month 1.
         return s.control("POST", "/_control/sub", {{"name", "Dave"}})["delivered"];
       },
       eventElement({{"type", "Subscription"}, {"id", "?"}, {"month", "1"}}, "Dave")},
      {"host", [](Sim& s) { return s.host("Erin", 25); },
       eventElement({{"type", "Host"}, {"id", "?"}, {"viewer", 25}}, "Erin")},
      {"host without viewers", [](Sim& s) { return s.host("Erin", 0); },
       eventElement({{"type", "Host"}, {"id", "?"}, {"viewer", 0}}, "Erin")},
      {"deletion",
       [](Sim& s) {
         return s.deleteMessages({"id-1", "id-2"});
       },
       eventElement({{"type", "Delete"}, {"ids", {"id-1", "id-2"}}})},
      {"ban", [](Sim& s) { return s.ban("Frank"); },
       eventElement({{"type", "Ban"}, {"id", "?"}}, "Frank")},
      {"moderator added", [](Sim& s) { return s.moderator("Gina", true); },
       eventElement({{"type", "Mod"}, {"id", "?"}, {"add", true}}, "Gina")},
      {"moderator removed", [](Sim& s) { return s.moderator("Gina", false); },
       eventElement({{"type", "Mod"}, {"id", "?"}, {"add", false}}, "Gina")},
      {"chat mode", [](Sim& s) { return s.chatMode("FOLLOWONLY"); },
       eventElement({{"type", "ChatMode"}, {"mode", "FOLLOWONLY"}})},
  };
  // One simulator and one feed for the whole table, so that the ids can be compared across cases.
  Sim sim;
  FeedClient feed(sim.port());
  feed.subscribe(sim);
  std::set<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(sim), 1);
    const auto frame = feed.receiveData(kWait);
    ASSERT_TRUE(frame);
    const json whole = json::parse(*frame);
    EXPECT_EQ(whole["id"], "1");
    EXPECT_EQ(whole["type"], "data");
    ASSERT_EQ(whole["payload"]["data"]["streamMessageReceived"].size(), 1u);
    json got = element(*frame);
    // Visits the event and its sender alike. Taking got["sender"] creates a null member where
    // there was none; contains() is false on null, so such an event passes through unharmed.
    for (json* at : {&got, &got["sender"]}) {
      for (const char* member : {"id", "avatar"}) {
        if (!at->contains(member)) continue;
        EXPECT_TRUE(at->at(member).is_string() && !at->at(member).get<std::string>().empty());
        // Collects the event's own id and not the sender's, which may repeat from case to case.
        if (at == &got && std::string(member) == "id") ids.insert(got["id"].get<std::string>());
        (*at)[member] = "?";
      }
    }
    // Removes the null that the loop above added to events without a sender, or the comparison
    // would fail on it.
    if (got["sender"].is_null()) got.erase("sender");
    EXPECT_EQ(got, c.expected);
  }
  // Ten cases less the deletion and the chat mode, which carry no id, make eight distinct ids.
  EXPECT_EQ(ids.size(), 8u) << "every event with an id has one of its own";
}

TEST(SimEvents, RefusesABadBodyAndSendsNothing) {
  struct Case {
    const char* route;
    const char* body;
    const char* reason;
  };
  // The reasons are searched for in the raw reply, where JSON escapes the quotes, hence the
  // backslashes. Among the numbers, true must not pass as 1, and 18446744073709551615 is 2^64 - 1,
  // which would become -1 if forced into a signed 64-bit integer.
  const Case cases[] = {
      {"/_control/follow", "", R"(missing member \"name\")"},
      {"/_control/follow", R"({"name": 7})", R"(member \"name\" has the wrong type)"},
      {"/_control/follow", R"({"name": "a", "months": 1})", R"(unknown member \"months\")"},
      {"/_control/sub", R"({"name": "a", "months": 0})", R"(\"months\" is less than 1)"},
      {"/_control/sub", R"({"name": "a", "months": 2.5})", R"(\"months\" is not a whole number)"},
      {"/_control/sub", R"({"name": "a", "months": "3"})", R"(\"months\" is not a whole number)"},
      {"/_control/host", R"({"name": "a"})", R"(missing member \"viewers\")"},
      {"/_control/host", R"({"name": "a", "viewers": -1})", R"(\"viewers\" is less than 0)"},
      {"/_control/host", R"({"name": "a", "viewers": true})", "not a whole number"},
      {"/_control/host", R"({"name": "a", "viewers": 18446744073709551615})", "not a whole number"},
      {"/_control/delete", R"({"ids": []})", R"(\"ids\" is empty)"},
      {"/_control/delete", R"({"ids": "id-1"})", R"(\"ids\" has the wrong type)"},
      {"/_control/delete", R"({"ids": ["id-1", 2]})", R"(\"ids\" has the wrong type)"},
      {"/_control/ban", R"(["a"])", "body is not a JSON object"},
      {"/_control/mod", R"({"name": "a"})", R"(missing member \"add\")"},
      {"/_control/mod", R"({"name": "a", "add": 1})", R"(\"add\" has the wrong type)"},
      {"/_control/chatmode", R"({"mode": null})", R"(\"mode\" has the wrong type)"},
      {"/_control/chat", R"({"sender": "a", "text": "b", "roomRole": "Admin"})",
       R"(\"roomRole\" is not \"Owner\", \"Moderator\" or \"Member\")"},
      {"/_control/chat", R"({"sender": "a", "text": "b", "role": 3})",
       R"(\"role\" has the wrong type)"},
      {"/_control/chat", R"({"sender": "a", "text": "b", "subscribing": "yes"})",
       R"(\"subscribing\" has the wrong type)"},
  };
  Sim sim;
  FeedClient feed(sim.port());
  feed.subscribe(sim);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    // Sent as plain text because several of these bodies are empty or otherwise not what control()
    // would build, and the 400 reply itself is wanted.
    const HttpResult r = httpRequest("POST", sim.origin() + c.route, {}, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
  }
  // A refusal must not send a partial event either: the feed stays silent after the whole table,
  // and the frame count below confirms it.
  EXPECT_EQ(feed.receiveData(Millis(200)), std::nullopt);
  EXPECT_EQ(sim.state()["framesSent"], 0);
}

TEST(SimEvents, AChatLineCarriesTheStandingAskedForAndTheAnswerNamesItsId) {
  Sim sim;
  FeedClient feed(sim.port());
  feed.subscribe(sim);
  // The returned id is the one in the frame, which lets a test refer to the line later, for
  // instance to delete it.
  const std::string id = sim.chatWithId("Alice", "hi");
  const json plain = element(*feed.receiveData(kWait));
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(plain["id"], id);
  // With no standing given, the line comes from an ordinary member without a subscription.
  EXPECT_EQ(plain["roomRole"], "Member");
  EXPECT_EQ(plain["role"], "None");
  EXPECT_EQ(plain["subscribing"], false);

  // The reply to a chat call gives both the number of feeds reached and the id of the line.
  const json answer = sim.control("POST", "/_control/chat",
                                  {{"sender", "Mo"},
                                   {"text", "hello"},
                                   {"roomRole", "Moderator"},
                                   {"role", "Staff"},
                                   {"subscribing", true}});
  const json standing = element(*feed.receiveData(kWait));
  EXPECT_EQ(answer["delivered"], 1);
  EXPECT_EQ(answer["id"], standing["id"]);
  EXPECT_NE(standing["id"], id);
  EXPECT_EQ(standing["content"], "hello");
  EXPECT_EQ(standing["roomRole"], "Moderator");
  EXPECT_EQ(standing["role"], "Staff");
  EXPECT_EQ(standing["subscribing"], true);

  // With no feed subscribed there is no line to name, so the id is empty.
  Sim unheard;
  EXPECT_EQ(unheard.chatWithId("Alice", "hi"), "");
}

TEST(SimPosts, ChecksEveryPostAgainstTheContract) {
  // Each change is applied to a fresh valid post, and problem is a part of the text the simulator
  // must then report.
  struct Case {
    const char* name;
    std::function<void(PostRequest&)> change;
    const char* problem;  // nullptr: the post is valid
  };
  const Case cases[] = {
      {"valid", [](PostRequest&) {}, nullptr},
      {"wrong auth", [](PostRequest& p) { p.headers["authorization"] = "nope"; }, "authorization"},
      {"browser name", [](PostRequest& p) { p.headers["User-Agent"] = "curl/8"; }, "user-agent"},
      {"no fingerprint", [](PostRequest& p) { p.headers.erase("fingerprint"); },
       "missing header fingerprint"},
      {"fingerprint set", [](PostRequest& p) { p.headers["fingerprint"] = "x"; },
       "fingerprint is not empty"},
      {"gacid", [](PostRequest& p) { p.headers["gacid"] = "1"; }, "gacid"},
      {"referer", [](PostRequest& p) { p.headers["Referer"] += "x"; }, "referer"},
      {"origin", [](PostRequest& p) { p.headers["Origin"] = "https://dlive.tv"; }, "origin"},
      {"member order",
       [](PostRequest& p) {
         // The same members and values as a valid body, but with roomRole before message: equal as
         // JSON and still refused, since the order counts.
         p.body = R"({"operationName": "SendStreamChatMessage", "variables": {"input": )"
                  R"({"streamer": "streamer", "roomRole": "Moderator", "message": "hi", )"
                  R"("subscribing": true}}, "extensions": {"persistedQuery": {"version": 1, )"
                  R"("sha256Hash": ")" +
                  std::string(kSimPersistedQuery) + R"("}}})";
       },
       "variables.input members"},
      {"compact JSON", [](PostRequest& p) { p.body = json::parse(p.body).dump(); },
       "one-line JSON text form"},
      {"raw UTF-8", [](PostRequest& p) { p.body = validBody("caf\xc3\xa9"); }, "non-ASCII"},
      {"upper-case escape", [](PostRequest& p) { p.body = validBody("caf\\u00E9"); },
       "one-line JSON text form"},
      {"escaped slash", [](PostRequest& p) { p.body = validBody("a\\/b"); },
       "one-line JSON text form"},
      {"wrong hash",
       [](PostRequest& p) { p.body.replace(p.body.find(kSimPersistedQuery), 1, "0"); },
       "sha256Hash"},
      {"not subscribing", [](PostRequest& p) { p.body.replace(p.body.find("true"), 4, "false"); },
       "subscribing"},
      {"not JSON", [](PostRequest& p) { p.body = "message=hi"; }, "not JSON"},
  };
  Sim sim;
  FeedClient feed(sim.port());
  feed.subscribe(sim);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the record so that posts[0] below belongs to this case.
    sim.clearPosts();
    // Covers the escapes a message can need: a two-byte character, a surrogate pair, quotes and a
    // line break. The pair d83d de00 is U+1F600, which has to come back as the four UTF-8 bytes f0
    // 9f 98 80.
    PostRequest post = validPost(sim, "hi \\u00e9 \\ud83d\\ude00 \\\"q\\\" \\n");
    c.change(post);
    const HttpResult answer = send(sim, post);
    // A refused post is answered with 200 as well; the refusal is in the "errors" member of the
    // reply.
    ASSERT_EQ(answer.status, 200);
    const json answerJson = json::parse(answer.body);
    const auto posts = sim.posts();
    ASSERT_EQ(posts.size(), 1u);
    // The body is recorded byte for byte, so spacing and escapes can be checked from it.
    EXPECT_EQ(posts[0].body, post.body);
    if (!c.problem) {
      EXPECT_TRUE(posts[0].valid) << testing::PrintToString(posts[0].problems);
      EXPECT_EQ(posts[0].text, "hi \xc3\xa9 \xf0\x9f\x98\x80 \"q\" \n");
      EXPECT_EQ(answerJson["data"]["sendStreamChatMessage"]["err"], nullptr);
      // Reading the echo also clears the feed, so that the next case finds its own frame first.
      const json echo = element(*feed.receiveData(kWait));
      EXPECT_EQ(echo["content"], posts[0].text);
      EXPECT_EQ(echo["sender"]["displayname"], kSimBotName);
      continue;
    }
    EXPECT_FALSE(posts[0].valid);
    bool named = false;
    // One change can raise several problems, so it is enough that one of them names the expected
    // cause.
    for (const auto& p : posts[0].problems) named |= p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(named) << testing::PrintToString(posts[0].problems);
    // "nope" is the key sent in the "wrong auth" case; the report must say that the header is
    // wrong without repeating its value.
    for (const auto& p : posts[0].problems) EXPECT_EQ(p.find("nope"), std::string::npos);
    EXPECT_TRUE(answerJson.contains("errors"));
    if (std::string(c.name) == "wrong auth") {
      EXPECT_EQ(answerJson["errors"][0]["message"], "unauthorized");
    }
    // An invalid post is not echoed: the next frame is the marker line.
    sim.chat("marker", c.name);
    // Frames keep their order, so an echo of the refused post would have arrived before the marker
    // and failed this comparison.
    EXPECT_EQ(element(*feed.receiveData(kWait))["content"], c.name);
  }
}

TEST(SimPosts, AnswersAsTheFaultsSay) {
  struct Case {
    const char* name;
    json faults;
    long status;
    const char* bodyHas;
    bool echoed;
    const char* outcome;  // as /_control/posts/since records it
  };
  const Case cases[] = {
      {"server error", {{"postStatus", 500}}, 500, "errors", false, "refused"},
      {"not JSON", {{"postNonJson", true}}, 200, "<html>oops</html>", false, "refused"},
      {"echo off", {{"echo", false}}, 200, "sendStreamChatMessage", false, "taken"},
      {"slow", {{"postDelayMs", 300}}, 200, "sendStreamChatMessage", true, "taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulator for each case, because a fault stays set until it is changed.
    Sim sim;
    FeedClient feed(sim.port());
    feed.subscribe(sim);
    sim.faults(c.faults);
    const auto started = std::chrono::steady_clock::now();
    const HttpResult answer = send(sim, validPost(sim, "hello"));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_NE(answer.body.find(c.bodyHas), std::string::npos) << answer.body;
    // The clock was started before the request, so the measured time includes the whole delay.
    if (c.faults.contains("postDelayMs")) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, Millis(300));
    }
    // The echo goes out after the reply, so a marker sent now could overtake it: an echoed post
    // is awaited by itself, and a marker shows that no echo came for the others.
    if (!c.echoed) sim.chat("marker", "after");
    EXPECT_EQ(element(*feed.receiveData(kWait))["content"], c.echoed ? "hello" : "after");
    // The record tells what became of a post: the 500 and the unreadable reply count as refused,
    // while a post without an echo was still taken.
    const json since = sim.control("GET", "/_control/posts/since?from=0");
    ASSERT_EQ(since["posts"].size(), 1u) << since.dump();
    EXPECT_EQ(since["posts"][0]["outcome"], c.outcome);
  }
}

TEST(SimPosts, AHungPostIsRecordedAndAnsweredOnceReleased) {
  Sim sim;
  sim.faults({{"postHang", true}});
  // send() blocks until the hang is lifted, so it runs on its own thread while the test goes on.
  auto answer = std::async(std::launch::async, [&] { return send(sim, validPost(sim, "wait")); });
  // The post is recorded on arrival, before any reply, which is how the test knows that it is
  // being held.
  ASSERT_TRUE(sim.waitForPostText("wait", kWait));
  // Still no reply after 300 ms, although the post is known to have arrived.
  EXPECT_EQ(answer.wait_for(Millis(300)), std::future_status::timeout);
  const json held = sim.control("GET", "/_control/posts/since?from=0");
  ASSERT_EQ(held["posts"].size(), 1u) << held.dump();
  EXPECT_EQ(held["posts"][0]["outcome"], "pending");
  // The index to ask from next time: post 0 has been listed, so a later request would start at 1.
  EXPECT_EQ(held["next"], 1);
  sim.faults({{"postHang", false}});
  EXPECT_EQ(answer.get().status, 200);
  const json released = sim.control("GET", "/_control/posts/since?from=0");
  // The entry keeps its place and changes from pending to taken, so a caller that saw it pending
  // must read it again to learn the outcome.
  EXPECT_EQ(released["posts"][0]["outcome"], "taken");
  EXPECT_EQ(released["posts"][0]["text"], "wait");
  EXPECT_TRUE(sim.control("GET", "/_control/posts/since?from=1")["posts"].empty());
  // An index that is not a number is an error and not treated as 0; control() turns the error
  // reply into an exception.
  EXPECT_THROW(sim.control("GET", "/_control/posts/since?from=x"), std::runtime_error);
}

TEST(SimPosts, ALargePostAskingToContinueIsNotHeldUp) {
  Sim sim;
  PostRequest post = validPost(sim, "");
  // 2 << 20 is 2,097,152 bytes, large enough for the transfer to matter.
  post.body = std::string(2 << 20, 'a');  // cheap to reject, so the time is the transfer's
  // Set by hand so that the request asks for the go-ahead whatever the client library would do by
  // itself.
  post.headers["Expect"] = "100-continue";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(send(sim, post).status, 200);
  // libcurl waits a whole second for a "100 Continue" that never comes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, Millis(900));
  const auto posts = sim.posts();
  ASSERT_EQ(posts.size(), 1u);
  // The whole body has arrived, not just the part sent before the reply.
  EXPECT_EQ(posts[0].body.size(), 2u << 20);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    // A line ends at "\r\n", "\r" or "\n", so playlists with either kind of break can be compared:
    // "a\r\nb" gives {"a", "b"}. Empty lines are kept.
    if (text[i] == '\r' || text[i] == '\n') {
      out.push_back(line);
      line.clear();
      // Steps over the "\n" of a "\r\n", which would otherwise count as another, empty line.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  // Text after the last break is a line too, while a break at the very end adds none. The "no
  // trailing break" case needs the first half of this.
  if (!line.empty()) out.push_back(line);
  return out;
}

TEST(SimPlaylists, ServeTheLiveAndMediaPlaylists) {
  struct Case {
    const char* name;
    json settings;
    long masterStatus;
    bool addressLast;     // the master's last line is the media playlist address
    const char* seventh;  // the media playlist's line index 6, nullptr when not checked
  };
  // The segment setting is the number of the first segment: with 1800, line index 6 of the media
  // playlist starts with "1800.ts". It is 0 when not set.
  const Case cases[] = {
      {"online", {{"segment", 1800}}, 200, true, "1800.ts"},
      {"crlf", {{"segment", 2070}, {"crlf", true}}, 200, true, "2070.ts"},
      {"no trailing break", {{"trailingBreak", false}}, 200, true, "0.ts"},
      {"offline", {{"online", false}}, 404, false, nullptr},
      {"garbled", {{"garbled", true}}, 200, false, nullptr},
      {"tag line", {{"garbledMedia", true}}, 200, true, "#"},
      {"redirect", {{"redirect", true}}, 200, true, "0.ts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.uptime(c.settings);
    const std::string media = sim.origin() + "/hls/media/streamer.m3u8";
    // The playlist address the master has to end with; the "offline" and "garbled" cases must not
    // end with it.
    const HttpResult master =
        httpRequest("GET", sim.origin() + "/hls/live/streamer.m3u8", {}, {}, true);
    EXPECT_EQ(master.status, c.masterStatus);
    const auto lines = linesOf(master.body);
    ASSERT_FALSE(lines.empty());
    // Compared as two truth values, so a case that should not end with the address fails if it
    // does.
    EXPECT_EQ(lines.back() == media, c.addressLast);
    // Asks whether the setting is named, not what it is set to. A new case should therefore name
    // crlf just to turn it on, and trailingBreak just to turn it off.
    EXPECT_EQ(master.body.find("\r\n") != std::string::npos, c.settings.contains("crlf"));
    EXPECT_EQ(master.body.back() == '\n', !c.settings.contains("trailingBreak"));
    if (c.settings.contains("redirect")) {
      // The status is that of the page finally reached, so the redirect shows in the effective
      // address alone.
      EXPECT_NE(master.effectiveUrl, sim.origin() + "/hls/live/streamer.m3u8");
    }
    if (c.seventh) {
      const auto mediaLines = linesOf(httpRequest("GET", media).body);
      // Checked before index 6 is read.
      ASSERT_GT(mediaLines.size(), 6u);
      // rfind with position 0 tests whether the line starts with the text.
      EXPECT_EQ(mediaLines[6].rfind(c.seventh, 0), 0u) << mediaLines[6];
    }
  }
  Sim sim;
  // The simulator knows one streamer; a playlist for another name is not found even while the
  // stream is online.
  EXPECT_EQ(httpRequest("GET", sim.origin() + "/hls/live/other.m3u8").status, 404);
  EXPECT_EQ(httpRequest("GET", sim.origin() + "/pepes.html").status, 200);
}

TEST(SimFaults, FeedConnectionsCanBeClosedDroppedAndRefused) {
  Sim sim;
  {
    // Two data frames may pass: the third line below is delivered to nobody because the connection
    // is closed by then.
    sim.faults({{"closeAfterFrames", 2}});
    FeedClient client(sim.port());
    client.subscribe(sim);
    EXPECT_EQ(sim.chat("a", "1"), 1);
    EXPECT_EQ(sim.chat("a", "2"), 1);
    EXPECT_EQ(sim.chat("a", "3"), 0);
    EXPECT_EQ(element(*client.receiveData(kWait))["content"], "1");
    EXPECT_EQ(element(*client.receiveData(kWait))["content"], "2");
    // The two frames sent before the close still arrive; after them comes the end and not a third
    // frame.
    EXPECT_EQ(client.receiveData(kWait), std::nullopt);
    EXPECT_TRUE(client.waitClosed(kWait));
    // Set back, or the next client would be cut off after two frames as well.
    sim.faults({{"closeAfterFrames", 0}});
  }
  {
    FeedClient client(sim.port());
    client.subscribe(sim);
    // Acts at once on a feed that is already open, unlike the limit above, which waits for frames.
    sim.faults({{"dropFeed", true}});
    EXPECT_TRUE(client.waitClosed(kWait));
  }
  sim.faults({{"refuseConnections", true}});
  EXPECT_ANY_THROW(FeedClient{sim.port()});
  // Swaps the lasting refusal for one that ends by itself after 300 ms; the 400 ms sleep below
  // goes past it.
  sim.faults({{"refuseConnections", false}, {"refuseForMs", 300}});
  EXPECT_ANY_THROW(FeedClient{sim.port()});
  std::this_thread::sleep_for(Millis(400));
  EXPECT_NO_THROW(FeedClient{sim.port()});
  // One refusal under each of the two faults. The three accepted connections are the clients of
  // the two blocks and the last one.
  EXPECT_EQ(sim.state()["connectionsRefused"], 2);
  // The simulator counts a connection once its handshake is done, which may follow the client's.
  EXPECT_TRUE(eventually([&] { return sim.state()["connectionsAccepted"] == 3; }))
      << sim.state()["connectionsAccepted"];
}

TEST(SimFlood, DeliversEveryFrameIntact) {
  Sim sim;
  FeedClient client(sim.port());
  client.subscribe(sim);
  const long long count = 5000;
  // The flood call runs on its own thread so that the client reads while the simulator writes,
  // instead of leaving thousands of frames to pile up in the socket buffers.
  auto answer = std::async(std::launch::async, [&] { return sim.flood("Xavier", "hello", count); });
  for (long long received = 0; received < count; ++received) {
    auto frame = client.receiveData(kWait);
    // Stops at the first gap and tells how many frames came, rather than waiting five seconds for
    // each one missing.
    ASSERT_TRUE(frame) << "after " << received << " frames";
    const json line = element(*frame);
    ASSERT_EQ(line["content"], "hello");
    ASSERT_EQ(line["sender"]["displayname"], "Xavier");
  }
  const json result = answer.get();
  EXPECT_EQ(result["sent"], count);
  EXPECT_EQ(result["connections"], 1);
  // Exactly the frames asked for: none may follow the last.
  EXPECT_EQ(client.receiveData(Millis(100)), std::nullopt);
}

// A bare socket client that only walks frame headers, so that the figure is the simulator's.
class RawFeedReader {
 public:
  explicit RawFeedReader(int port) {
    // Plain blocking calls without a WebSocket library, whose parsing would otherwise be part of
    // the measured time.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
      throw std::runtime_error("connect failed");
    // The key may be constant because the server's answer to it is not checked; the 101 status
    // below is enough here.
    writeAll(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The reply is read one byte at a time up to the blank line, so that nothing of a following
    // frame is swallowed with it.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd_, &c, 1) == 1) head += c;
    if (head.rfind("HTTP/1.1 101", 0) != 0) throw std::runtime_error("no upgrade: " + head);
  }
  ~RawFeedReader() { ::close(fd_); }

  // A masked client text frame with an all-zero mask, so the payload goes as is.
  void sendText(const std::string& text) {
    // 0x81 is a final fragment holding text, that is, a whole message in one frame.
    std::string frame{static_cast<char>(0x81)};
    // Lengths up to 125 fit in the second byte, beside the 0x80 that says the frame is masked. 126
    // there announces two length bytes, high one first: 300 is sent as 0xFE 0x01 0x2C. Texts must
    // stay below 65536 bytes.
    if (text.size() < 126) {
      frame += static_cast<char>(0x80 | text.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(text.size() >> 8);
      frame += static_cast<char>(text.size() & 0xFF);
    }
    // The four mask bytes; clients must send them, and XOR with zero leaves the payload as it is.
    frame.append(4, '\0');
    writeAll(frame + text);
  }

  // Reads until `count` frames longer than the ack and keep-alives have arrived.
  long long countDataFrames(long long count) {
    // A megabyte at a time, to keep the number of system calls small beside a million frames.
    std::vector<unsigned char> buf(1 << 20);
    long long frames = 0;
    uint64_t skip = 0;  // payload bytes still to pass
    // Kept across reads, because a read can end in the middle of a header.
    std::vector<unsigned char> header;
    while (frames < count) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      // A closed connection or an error ends the count early, and the caller sees a figure below
      // the one it asked for.
      if (n <= 0) break;
      for (ssize_t i = 0; i < n;) {
        if (skip > 0) {
          // Passes over the payload without looking at it, as far as this read goes; the remainder
          // stays in skip for the next one.
          const auto step = std::min<uint64_t>(skip, static_cast<uint64_t>(n - i));
          skip -= step;
          i += static_cast<ssize_t>(step);
          continue;
        }
        header.push_back(buf[static_cast<size_t>(i++)]);
        // The second byte is needed before the size of the header is known.
        if (header.size() < 2) continue;
        const unsigned len7 = header[1] & 0x7F;
        // Two bytes, plus two more for a 16-bit length or eight for a 64-bit one. Frames from a
        // server carry no mask, so nothing else follows.
        const size_t need = len7 == 126 ? 4 : len7 == 127 ? 10 : 2;
        if (header.size() < need) continue;
        uint64_t len = len7;
        // High byte first: 0x01 0x2C is 256 + 44 = 300.
        if (len7 == 126) len = (header[2] << 8) | header[3];
        if (len7 == 127) {
          len = 0;
          for (int k = 2; k < 10; ++k) len = (len << 8) | header[static_cast<size_t>(k)];
        }
        // The acknowledgement has 25 bytes and a keep-alive 13, while an event frame is well over
        // 64. A frame counts as soon as its header is complete.
        if (len > 64) ++frames;
        skip = len;
        header.clear();
      }
    }
    return frames;
  }

 private:
  void writeAll(const std::string& data) {
    // A short write is treated as a failure, which is enough for the small handshake and
    // subscription texts sent here.
    if (::write(fd_, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("write failed");
  }
  int fd_ = -1;
};

TEST(SimFlood, WritesFarFasterThanTheBotMustRead) {
  Sim sim;
  RawFeedReader reader(sim.port());
  reader.sendText(R"({"type": "connection_init", "payload": {}})");
  reader.sendText(R"({"id": "1", "type": "start", "payload": {"variables": {"streamer": )"
                  R"("streamer"}, "extensions": {}, "operationName": )"
                  R"("StreamMessageSubscription", "query": "q"}})");
  // The two frames above are sent without reading an answer, so the test waits until the simulator
  // has acted on them; a flood started earlier could find no subscriber.
  ASSERT_TRUE(eventually([&] { return sim.state()["subscribed"] == 1; }, kWait));
  const long long count = 1000000;
  // The simulator writes from its own process while this thread reads, so the rate is that of both
  // running together.
  auto answer = std::async(std::launch::async, [&] { return sim.flood("x", "hello", count); });
  const auto started = std::chrono::steady_clock::now();
  // A connection that breaks off gives a smaller number, so the rate below is not judged by this
  // test alone.
  EXPECT_EQ(reader.countDataFrames(count), count);
  // With the floor below, a million frames have to arrive in less than four seconds.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(answer.get()["sent"], count);
  std::printf("flood: %lld frames in %.3f s, %.0f frames/s\n", count, seconds, count / seconds);
  // An optimised build writes well over a million frames a second; the floor leaves room for
  // sanitizer builds on a busy machine while still catching frame-by-frame writes.
  EXPECT_GT(count / seconds, 250000.0);
}

// The simulator's typed console (--interactive), with its standard input and output on pipes.
class TypedConsole {
 public:
  TypedConsole() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the
    // XXXXXX.
    char pattern[] = "/tmp/sk-sim-console-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string portFile = (dir_ / "port").string();
    int in[2], out[2];
    // O_CLOEXEC keeps the test's own pipe ends out of the simulator. The copies made by adddup2 do
    // not inherit the flag and stay open there as its standard streams.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Errors share the output pipe, so a failure message shows up where the test is reading.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    // Port 0 lets the system choose, so runs side by side do not collide; the simulator reports
    // its choice in the port file.
    std::vector<std::string> argv{SK_SIM_BIN, "--interactive", "--quiet", "--port",
                                  "0",        "--port-file",   portFile};
    // These point into the strings of argv, which must stay alive and unchanged until the spawn;
    // the list has to end with a null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Returns an error number instead of setting errno, and takes args[0] as a path without
    // searching PATH.
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // What remains are the test's two ends. With the simulator's ends closed here, reading reports
    // the end of the output once the simulator exits.
    toSim_ = in[1];
    fromSim_ = out[0];
    // The greeting comes after the port file is written.
    if (rc != 0 || !nextLine().starts_with("Waiting for the bot")) {
      // Called by hand because the destructor does not run for an object whose constructor throws.
      stop();
      throw std::runtime_error("the simulator's console did not start");
    }
    std::ifstream(portFile) >> port_;
  }
  ~TypedConsole() { stop(); }

  // Types one line and returns the simulator's one-line answer ("" when none comes).
  std::string type(const std::string& line) {
    // One line in, one line out: lines the console prints by itself must be read with readLine or
    // skipPast first, or the next of them would be taken for this answer.
    const std::string text = line + "\n";
    if (::write(toSim_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write failed");
    return nextLine();
  }

  // Asks the simulator over HTTP rather than trusting the console's answer, so the two can be
  // checked against each other.
  long long segment() const {
    const HttpResult r = httpRequest("GET", origin() + "/_control/uptime");
    return json::parse(r.body).at("segment").get<long long>();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next line the simulator prints by itself ("" when none comes).
  std::string readLine() { return nextLine(); }
  // Skips lines up to and including the first that starts with `prefix`; false when none comes.
  bool skipPast(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // nextLine gives "" when nothing comes or the output has ended; that does not match a prefix,
    // so the loop goes on to its deadline.
    while (std::chrono::steady_clock::now() < deadline)
      if (nextLine().starts_with(prefix)) return true;
    return false;
  }

 private:
  void stop() {
    // pid_ is -1 until the spawn has set it, and kill() with -1 would signal every process the
    // user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(toSim_);
    ::close(fromSim_);
    std::filesystem::remove_all(dir_);
  }

  std::string nextLine() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      // Serves complete lines already read before waiting for more. One read may bring several:
      // from "a\nb\n" this returns "a" and keeps "b\n" for the next call.
      if (auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      // The time left until one fixed deadline, so output that trickles in without a line break
      // cannot extend the wait.
      const auto left =
          std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      pollfd p{fromSim_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[4096];
      const ssize_t n = ::read(fromSim_, buf, sizeof buf);
      // End of output or an error. An unfinished line stays in buffered_ and is not returned.
      if (n <= 0) return "";
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }

  std::filesystem::path dir_;
  // Stays -1 until a process is there to be stopped.
  pid_t pid_ = -1;
  int toSim_ = -1, fromSim_ = -1, port_ = 0;
  std::string buffered_;
};

TEST(SimConsole, UptimeTakesOnlyAWholeSegmentNumberAndLeavesItUnchangedOtherwise) {
  TypedConsole console;
  // By the console's own answer 900 segments are 30 minutes, so a segment lasts two seconds. 0 is
  // a valid number, and the last case shows that it is not taken for a missing one.
  struct Case {
    const char* typed;
    const char* answerStart;
    long long segmentAfter;
  };
  // Each refusal follows an accepted number, so a misread (30m taken as 30) shows in the segment.
  const Case cases[] = {
      {"/uptime 900", "(stream online, first segment 900)", 900},
      {"/uptime 30m",
       "(uptime unchanged: \"30m\" is not a segment number; /uptime 900 is 30 minutes)", 900},
      {"/uptime 1e3", "(uptime unchanged: \"1e3\" is not", 900},
      {"/uptime 0x10", "(uptime unchanged: \"0x10\" is not", 900},
      {"/uptime -5", "(uptime unchanged: \"-5\" is not", 900},
      {"/uptime +5", "(uptime unchanged: \"+5\" is not", 900},
      {"/uptime 99999999999999999999", "(uptime unchanged: \"99999999999999999999\"", 900},
      {"/uptime 900 1800", "(uptime unchanged: \"900 1800\" is not", 900},
      {"/uptime", "(uptime unchanged) usage: /uptime SEGMENT; 900 is 30 minutes", 900},
      {"/uptime 0", "(stream online, first segment 0)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Compares the beginning only, so a case may leave out the end of a long answer.
    EXPECT_TRUE(console.type(c.typed).starts_with(c.answerStart));
    EXPECT_EQ(console.segment(), c.segmentAfter);
  }
}

TEST(SimConsole, GiftTakesExactlyANameAndACode) {
  TypedConsole console;
  // One word too few and one too many must both be refused, with the same usage line and without
  // sending anything.
  EXPECT_EQ(console.type("/gift bob"), "(no gift sent) usage: /gift NAME CODE");
  EXPECT_EQ(console.type("/gift bob LEMON please"), "(no gift sent) usage: /gift NAME CODE");
  // A well-formed gift goes to the feed, which has no listener here.
  EXPECT_EQ(console.type("/gift bob LEMON"), "(no bot is listening to the feed yet)");
}

// The console's feed listener, subscribed as the bot does; the console then prints its help.
void subscribeToConsole(FeedClient& feed, TypedConsole& console) {
  // Sent by hand because FeedClient::subscribe takes a Sim, while the console here is a process of
  // its own.
  feed.send(R"({"type": "connection_init", "payload": {}})");
  feed.send(R"({"id": "1", "type": "start", "payload": {"variables": {"streamer": "streamer"}, )"
            R"("extensions": {}, "operationName": "StreamMessageSubscription", "query": "q"}})");
  // ASSERT needs a function returning void and leaves only that function; the calling test goes on
  // after a failure here.
  ASSERT_EQ(feed.receive(kWait), R"({"type":"connection_ack"})");
  // The help is printed once the subscription is there. Its lines must be read away, or type()
  // would return one of them as its answer.
  ASSERT_TRUE(console.skipPast("The bot's posts appear as"));
}

// "[#N] name: text  (id ID)" -> ID
std::string idShownIn(const std::string& line) {
  // Searches from the end, because the chat text itself could contain the same words.
  const auto at = line.rfind("  (id ");
  if (at == std::string::npos || !line.ends_with(")")) return "";
  // The mark is 6 characters long and the closing bracket 1. In "[#1] a: b  (id X7)" the mark is
  // at 9 and the size is 18, so this takes 18 - 9 - 7 = 2 characters from 15: "X7".
  return line.substr(at + 6, line.size() - at - 7);
}

TEST(SimConsole, DeleteNamesALineByTheNumberShownForIt) {
  TypedConsole console;
  FeedClient feed(console.port());
  subscribeToConsole(feed, console);
  // The three sources of lines: typed, through the control API, and the bot's echoed posts.
  std::vector<std::string> ids{""};  // ids[N] is line #N's
  // Checks one shown line against its feed frame and files the id under the line's number. Calls
  // must follow the order of the lines, since each takes the next frame.
  auto sent = [&](const std::string& shownLine, const std::string& start) {
    EXPECT_TRUE(shownLine.starts_with(start)) << shownLine;
    const json line = element(*feed.receiveData(kWait));
    EXPECT_EQ(idShownIn(shownLine), line["id"]) << shownLine;
    ids.push_back(line["id"]);
  };
  sent(console.type("alice: first"), "[#1] alice: first  (id ");
  sent(console.type("Bob: second"), "[#2] Bob: second  (id ");
  EXPECT_EQ(httpRequest("POST", console.origin() + "/_control/chat", {},
                        R"({"sender": "carol", "text": "third"})")
                .status,
            200);
  sent(console.readLine(), "[#3] carol: third  (id ");
  EXPECT_EQ(send(console.origin(), validPost(console.origin(), "fourth")).status, 200);
  // A post from the bot is printed twice: first as a post without a number, then as the numbered
  // line of its echo.
  EXPECT_EQ(console.readLine(), "bot> fourth");
  sent(console.readLine(), std::string("[#4] ") + kSimBotName + ": fourth  (id ");
  // The table below reads ids[1] to ids[4], so it must not be built from a shorter list.
  ASSERT_EQ(ids.size(), 5u);

  struct Case {
    std::string typed;
    std::string answer;
    std::vector<std::string> deleted;  // empty: nothing is sent
  };
  // Numbers work with or without "#", several at a time, and an id can be given instead. In
  // "/delete 1 5" the unknown #5 stops the whole command, so #1 is not deleted either. A line can
  // be deleted again, as #3 is here.
  const Case cases[] = {
      {"/delete 2", "(deleted #2 Bob: second)", {ids[2]}},
      {"/delete 4", std::string("(deleted #4 ") + kSimBotName + ": fourth)", {ids[4]}},
      {"/delete #1 3", "(deleted #1 alice: first, #3 carol: third)", {ids[1], ids[3]}},
      {"/delete " + ids[3], "(deleted id " + ids[3] + ")", {ids[3]}},
      {"/delete 5", "(nothing deleted: no line #5 among the last 1000 sent)", {}},
      {"/delete 1 5", "(nothing deleted: no line #5 among the last 1000 sent)", {}},
      {"/delete", "(nothing deleted) usage: /delete N (a line's [#N]) or /delete ID", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(console.type(c.typed), c.answer);
    if (c.deleted.empty()) {
      // Nothing reaches the feed when the command is refused, not even the part of it that was
      // valid.
      EXPECT_EQ(feed.receiveData(Millis(200)), std::nullopt);
      continue;
    }
    const json deletion = element(*feed.receiveData(kWait));
    EXPECT_EQ(deletion, json({{"type", "Delete"}, {"ids", c.deleted}}));
  }

  // Only the last 1000 lines keep their numbers: after 997 more, #1 is gone and #2 the oldest.
  for (int i = 0; i < 997; ++i) {
    // Four lines exist, so this makes 1001 in all and pushes out exactly one, #1. The first pass
    // gives #5 and the last #1001.
    ASSERT_EQ(httpRequest("POST", console.origin() + "/_control/chat", {},
                          R"({"sender": "dan", "text": "more"})")
                  .status,
              200);
    // Reading each line keeps the console's pipe from filling up and leaves the answer to the next
    // command first in line.
    ASSERT_TRUE(console.readLine().starts_with("[#" + std::to_string(i + 5) + "] dan: more"));
    // Takes the frame of each line, so that the next one on the feed is the deletion below.
    ASSERT_TRUE(feed.receiveData(kWait));
  }
  EXPECT_EQ(console.type("/delete 1"), "(nothing deleted: no line #1 among the last 1000 sent)");
  EXPECT_EQ(console.type("/delete 2"), "(deleted #2 Bob: second)");
  EXPECT_EQ(element(*feed.receiveData(kWait))["ids"], json({ids[2]}));
}

TEST(SimConsole, ChannelEventCommandsSendTheirFrames) {
  TypedConsole console;
  FeedClient feed(console.port());
  subscribeToConsole(feed, console);
  // The fields are a selection: members not listed, such as ids, are not compared here.
  struct Case {
    const char* typed;
    const char* answer;
    json fields;  // members of the frame's element besides the sender's; null: nothing is sent
  };
  // The order matters: the chat lines show the standing that the command before them gave. "/mod
  // Carol" makes "carol" a Moderator, so names match whatever their letter case, and "/unmod
  // Carol" makes her a Member again.
  const Case cases[] = {
      {"/follow Carol", "(Carol follows the channel)", {{"type", "Follow"}}},
      {"/sub Carol", "(Carol subscribes, month 1)", {{"type", "Subscription"}, {"month", "1"}}},
      {"/sub Carol 12",
       "(Carol subscribes, month 12)",
       {{"type", "Subscription"}, {"month", "12"}}},
      {"/sub Carol 0", "(no subscription sent) usage: /sub NAME [MONTHS], MONTHS from 1", nullptr},
      {"/sub Carol 3x", "(no subscription sent) usage: /sub NAME [MONTHS], MONTHS from 1", nullptr},
      {"/host Carol", "(Carol hosts the channel with 1 viewer)", {{"type", "Host"}, {"viewer", 1}}},
      {"/host Carol 0",
       "(Carol hosts the channel with 0 viewers)",
       {{"type", "Host"}, {"viewer", 0}}},
      {"/host Carol -2", "(no host sent) usage: /host NAME [VIEWERS], VIEWERS from 0", nullptr},
      {"/ban Carol", "(Carol is banned)", {{"type", "Ban"}}},
      {"/mod Carol", "(Carol is a moderator now)", {{"type", "Mod"}, {"add", true}}},
      {"carol: as a moderator",
       "[#1] carol: as a moderator",
       {{"type", "Message"}, {"roomRole", "Moderator"}}},
      {"/unmod Carol", "(Carol is no longer a moderator)", {{"type", "Mod"}, {"add", false}}},
      {"carol: as a member",
       "[#2] carol: as a member",
       {{"type", "Message"}, {"roomRole", "Member"}}},
      {"/chatmode FOLLOWONLY",
       "(chat mode FOLLOWONLY)",
       {{"type", "ChatMode"}, {"mode", "FOLLOWONLY"}}},
      {"/chatmode", "(no mode sent) usage: /chatmode MODE", nullptr},
      {"/follow", "(no follow sent) usage: /follow NAME", nullptr},
      {"/ban Carol Dave", "(no ban sent) usage: /ban NAME", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_TRUE(console.type(c.typed).starts_with(c.answer));
    // A null marks a command that must be refused; the short silence on the feed shows that
    // nothing was sent.
    if (c.fields.is_null()) {
      EXPECT_EQ(feed.receiveData(Millis(200)), std::nullopt);
      continue;
    }
    const json got = element(*feed.receiveData(kWait));
    for (const auto& [member, value] : c.fields.items()) EXPECT_EQ(got[member], value) << member;
    // The chat mode frame has no sender. For the others the username is "carol" whether the name
    // was typed with a capital or not.
    if (got.contains("sender")) {
      EXPECT_EQ(got["sender"]["username"], "carol");
    }
  }
}

}  // namespace
}  // namespace sk::e2e
