#pragma once
// Base58 with the Bitcoin alphabet, as used by Steem key texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/steem/secret_bytes.h"

namespace sk::steem {

std::string base58Encode(const std::uint8_t* data, std::size_t size);
inline std::string base58Encode(const std::vector<std::uint8_t>& bytes) {
  return base58Encode(bytes.data(), bytes.size());
}

// nullopt for any character outside the alphabet. The result may be a key, so it is wiped when
// dropped; no part of the input is ever reported.
std::optional<SecretBytes> base58Decode(std::string_view text);

}  // namespace sk::steem
