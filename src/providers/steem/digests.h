#pragma once
// The hashes a Steem transaction and key text need, through OpenSSL's EVP interface.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sk::steem {

using Sha256 = std::array<std::uint8_t, 32>;
using Ripemd160 = std::array<std::uint8_t, 20>;

Sha256 sha256(const std::uint8_t* data, std::size_t size);
Sha256 sha256(std::string_view bytes);
Sha256 doubleSha256(const std::uint8_t* data, std::size_t size);
Ripemd160 ripemd160(const std::uint8_t* data, std::size_t size);

std::string hexText(const std::uint8_t* data, std::size_t size);
template <std::size_t N>
std::string hexText(const std::array<std::uint8_t, N>& bytes) {
  return hexText(bytes.data(), N);
}

}  // namespace sk::steem
