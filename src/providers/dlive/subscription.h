#pragma once
// The two frames that start the chat subscription on a new feed connection.
#include <string>

namespace sk {

// {"type": "connection_init", "payload": {}}
std::string connectionInitFrame();

// The "start" frame of the StreamMessageSubscription for one streamer.
std::string subscriptionStartFrame(const std::string& streamer);

}  // namespace sk
