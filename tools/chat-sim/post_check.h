// Checks one chat post against the contract the live GraphQL API expects of the bot.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sim {

struct PostExpectations {
  std::string authKey;
  std::string origin;  // http://127.0.0.1:PORT
  std::string displayName;
  std::string streamer;
  std::string persistedQuery;
};

struct PostVerdict {
  std::string text;  // the message, when the body could be read
  bool authorized = false;
  bool valid = false;
  std::vector<std::string> problems;  // never quote the authorization value
};

inline constexpr const char* kExpectedUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/73.0.3683.86 Safari/537.36";

// headers: lower-cased name -> every value sent under that name, in arrival order.
PostVerdict checkPost(const std::multimap<std::string, std::string>& headers,
                      const std::string& body, const PostExpectations& expect);

// The one-line JSON text form the bot promises: ", " and ": " separators, members in order,
// ASCII only with short escapes where JSON has them and lower-case \u escapes elsewhere.
std::string canonicalJsonText(const std::string& parsedFrom);

}  // namespace sim
