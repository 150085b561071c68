#pragma once
// The workers' tick: a real sleep (one second, shorter only when a test configures it).
#include <chrono>
#include <thread>

#include "core/seams.h"

namespace sk {

class SleepTicker : public Ticker {
 public:
  explicit SleepTicker(int millis = 1000) : millis_(millis) {}
  void sleepTick() override { std::this_thread::sleep_for(std::chrono::milliseconds(millis_)); }

 private:
  int millis_;
};

}  // namespace sk
