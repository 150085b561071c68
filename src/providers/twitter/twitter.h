#pragma once
// The start-up tweet: one status posted through the tweet API (v2), signed with OAuth 1.0a user
// context.
#include <string>

#include "core/seams.h"
#include "providers/twitter/twitter_credentials.h"

namespace sk {

// POST {apiBase}/2/tweets with {"text": status}. Success is a 2xx answer whose JSON holds
// data.id. Anything else throws StartupError saying what failed (the status and the service's
// error title and detail), never a credential. The HttpClient's own time limit (20 s for the
// whole request) bounds the wait: no answer by then is a failure too.
void postStartupTweet(HttpClient& http, const TwitterCredentials& credentials,
                      const std::string& apiBase, const std::string& status);

}  // namespace sk
