#pragma once
// One exception type per kind of failure. Each what() is the console description of the failure;
// none may ever carry a secret (auth key, active key, Twitter secrets).
#include <stdexcept>
#include <string>

namespace sk {

// Reading config.ini or a setting failed; stops the start-up.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Any other failure that stops the start-up (wallet, tweet, speech engine, first connection).
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The feed failed: receive, decode, closed connection, or opening it. Level 0 reconnects.
struct FeedFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A chat post could not be made or its answer was not JSON.
struct PostFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A handler met a failure of its own (bad arguments, empty ledger, not a whole number, ...).
struct CommandFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Speaking a text failed.
struct SpeechFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A token transfer could not be made; nothing about the key ever appears in it.
struct TransferFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An HTTP request could not be made (connect, time limit, TLS).
struct HttpFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A sum or difference of whole numbers left the 64-bit range.
struct OverflowFailure : CommandFailure {
  using CommandFailure::CommandFailure;
};

}  // namespace sk
