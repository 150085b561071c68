// The simulator's command line.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sim {

// The hash the simulator accepts for SendStreamChatMessage unless told otherwise.
inline constexpr const char* kDefaultPersistedQuery =
    "3a1f6c9e0b7d42e58c1a9f3b6d0e7c2a5b8f1d4e7a0c3b6f9e2d5a8c1b4e7f0a";

struct SimOptions {
  unsigned short port = 0;
  std::string portFile;
  std::string streamer = "streamer";
  std::string displayName = "Streamer";
  std::string authKey = "sim-auth-key";
  std::string persistedQuery = kDefaultPersistedQuery;
  std::string botName = "streamkeeper_bot";
  double kaSeconds = 10.0;
  bool interactive = false;
  bool quiet = false;
  std::map<std::string, std::string> extensionOptions;  // --option key=value
};

// Throws std::invalid_argument with a usage hint on a bad command line.
SimOptions parseOptions(const std::vector<std::string>& args);
std::string usage();

}  // namespace sim
