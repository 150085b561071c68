#pragma once
// The production random source: a 64-bit Mersenne Twister seeded from OpenSSL's generator, which
// draws on the system's entropy source the same way on every platform.
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

#include "core/seams.h"
#include "util/errors.h"

namespace sk {

class SystemRandom : public Random {
 public:
  SystemRandom() {
    std::array<std::uint32_t, 8> seed{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), sizeof seed) != 1)
      throw StartupError("The system's random source gave no random bytes");
    std::seed_seq seq(seed.begin(), seed.end());
    gen_.seed(seq);
  }
  int coin() override { return static_cast<int>(std::uniform_int_distribution<int>(0, 1)(gen_)); }
  std::size_t pick(std::size_t n) override {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen_);
  }

 private:
  std::mt19937_64 gen_;
};

}  // namespace sk
