/*
 * Posts one status and returns only if the answer proves that a tweet was created. The URL is
 * built once, signed, and sent with the JSON body; the answer is then judged by its status and by
 * the tweet id it holds. Failures in signing, transport or the answer go through fail, which hides
 * the credentials and throws StartupError. There is no retry.
 */
#include "providers/twitter/twitter.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "providers/twitter/oauth1.h"
#include "util/errors.h"
#include "util/json_text.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr const char* kFailurePrefix = "Could not post the start-up tweet: ";
// The service's own words are shown, but a hostile or broken answer cannot flood the console.
constexpr std::size_t kMaxServiceText = 200;

// Slashes at the end are stripped so that the joined path does not start with a double one.
std::string tweetsUrl(const std::string& apiBase) {
  std::string url = apiBase;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/2/tweets";
}

std::string tweetBody(const std::string& status) {
  JsonWriter json;
  json.beginObject().key("text").value(status).endObject();
  return json.take();
}

// Cut at a character boundary and made safe for the terminal.
std::string serviceText(std::string text) {
  if (text.size() > kMaxServiceText) {
    // UTF-8 continuation bytes look like 10xxxxxx. Stepping back over them puts the cut at the
    // start of a character, so none is split; the dots come on top of the 200 bytes.
    std::size_t cut = kMaxServiceText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  return consoleSafe(text);
}

// A member that is absent or not a string reads as empty, so an answer of an unexpected shape does
// not throw here.
std::string stringMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "401 Unauthorized", "403 Forbidden: You are not allowed to create a Tweet with duplicate
// content.", or the bare status when the answer explains nothing.
std::string describeRefusal(const HttpResponse& response) {
  std::string title, detail;
  // With false as the last argument, bad JSON gives a discarded value instead of an exception.
  // That value is no object, so only the status is reported.
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  if (answer.is_object()) {
    title = stringMember(answer, "title");
    detail = stringMember(answer, "detail");
    auto errors = answer.find("errors");
    // The errors list is consulted only when the top level has no detail, and then only its first
    // entry.
    if (detail.empty() && errors != answer.end() && errors->is_array() && !errors->empty() &&
        errors->front().is_object()) {
      detail = stringMember(errors->front(), "message");
      if (detail.empty()) detail = stringMember(errors->front(), "detail");
    }
  }
  std::string text = std::to_string(response.status);
  if (!title.empty()) text += " " + serviceText(title);
  if (!detail.empty() && detail != title) text += ": " + serviceText(detail);
  return text;
}

bool holdsTweetId(const std::string& body) {
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return false;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return false;
  auto id = data->find("id");
  return id != data->end() && id->is_string() && !id->get_ref<const std::string&>().empty();
}

// The description must never carry a credential, even one the service or the transport echoed.
std::string withoutCredentials(std::string text, const TwitterCredentials& credentials) {
  for (const std::string* secret : {&credentials.consumerKey, &credentials.consumerSecret,
                                    &credentials.accessToken, &credentials.accessTokenSecret}) {
    // An empty string is found at every position, so searching for one would never end.
    if (secret->empty()) continue;
    for (auto at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at)) {
      text.replace(at, secret->size(), "[hidden]");
      // Steps over the 8 characters of "[hidden]", so the replacement is not searched again; a
      // secret that occurs within that word would otherwise loop forever.
      at += 8;
    }
  }
  return text;
}

[[noreturn]] void fail(const std::string& what, const TwitterCredentials& credentials) {
  throw StartupError(withoutCredentials(kFailurePrefix + what, credentials));
}

}  // namespace

void postStartupTweet(HttpClient& http, const TwitterCredentials& credentials,
                      const std::string& apiBase, const std::string& status) {
  const std::string url = tweetsUrl(apiBase);
  std::string authorization;
  try {
    // The parameter list is empty because a JSON body is not covered by an OAuth 1.0a signature.
    // The URL signed must be the very one posted below.
    authorization = oauth1::authorizationHeader(
        "POST", url, {},
        {credentials.consumerKey, credentials.consumerSecret, credentials.accessToken,
         credentials.accessTokenSecret},
        oauth1::makeNonce(), static_cast<std::int64_t>(std::time(nullptr)));
  } catch (const std::exception& e) {
    fail(std::string("could not sign the request (") + e.what() + ")", credentials);
  }

  HttpResponse response;
  try {
    response =
        http.post(url, {{"Content-Type", "application/json"}, {"Authorization", authorization}},
                  tweetBody(status));
  } catch (const HttpFailure& e) {
    fail(e.what(), credentials);
  }

  if (response.status < 200 || response.status > 299) {
    fail(describeRefusal(response), credentials);
  }
  // A 2xx status alone is not enough: a page from a proxy, for example, may carry one without any
  // tweet having been made.
  if (!holdsTweetId(response.body)) {
    fail(std::to_string(response.status) + " answer holds no tweet id", credentials);
  }
}

}  // namespace sk
