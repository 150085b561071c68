/*
 * Reads the system clock, cutting off fractions of a millisecond.
 */
#include "core/services.h"

#include <chrono>

namespace sk {

std::int64_t systemWallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace sk
