#pragma once
// The control room's secrets: random values from the system's source, compared in constant time,
// and the overlay key kept from run to run in a file only its owner can read.
#include <string>
#include <string_view>

#include "store/file_env.h"

namespace sk {

// `bytes` random bytes from OpenSSL's RAND_bytes, as lower-case hex. Throws StartupError when the
// system has no random source to give.
std::string randomHex(std::size_t bytes);

// Compares without stopping at the first difference, so timing tells nothing about a secret.
bool constantTimeEquals(std::string_view a, std::string_view b);

// The overlay key in folder/overlayKey.txt: read when the file holds one, otherwise made (256
// bits) and written through the file seam, owner-only (mode 0600) and replaced atomically. Throws
// StartupError when it can be neither read nor written.
std::string loadOrCreateOverlayKey(const std::string& folder, FileEnv& env = systemFileEnv());

inline constexpr const char* kOverlayKeyFile = "overlayKey.txt";

}  // namespace sk
