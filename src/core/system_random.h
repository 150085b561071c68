#pragma once
// The production random source: a 64-bit Mersenne Twister seeded from the system's entropy source.
#include <random>

#include "core/seams.h"

namespace sk {

class SystemRandom : public Random {
 public:
  SystemRandom() {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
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
