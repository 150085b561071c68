/*
 * Counts ticks and, past the limit, pays everyone on the engagement list in one go: balances, list
 * and saved file are handled under ledgerLock, while the console and the callback run after its
 * release.
 */
#include "points/activity_worker.h"

#include <mutex>

#include "core/points_file.h"
#include "points/ledger.h"
#include "util/errors.h"

namespace sk {

namespace {
constexpr int kTicksBeforeRun = 60;
}

ActivityWorker::ActivityWorker(BotState& state, StateFiles& files, Console& console, Ticker& ticker)
    : state_(state), files_(files), console_(console), ticker_(ticker) {}

void ActivityWorker::step() {
  if (!state_.settings.enablePoints) return;
  // The call that raises timer_ from 60 to 61 also pays out, without waiting for another step.
  if (timer_ <= kTicksBeforeRun) {
    ++timer_;
    ticker_.sleepTick();
  }
  if (timer_ > kTicksBeforeRun) distributePoints();
}

void ActivityWorker::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (state_.settings.enablePoints) {
      step();
    } else {
      // step() returns at once while points are off, so without this sleep the loop would spin.
      ticker_.sleepTick();
    }
  }
}

void ActivityWorker::distributePoints() {
  {
    std::scoped_lock lock(state_.ledgerLock);
    for (const std::string& key : state_.engagementList.items()) {
      try {
        credit(state_.points, key, state_.settings.pointsPerMinute);
      } catch (const OverflowFailure&) {
        // A balance already at the top of the range keeps it; the others are still paid.
      }
    }
    timer_ = 0;
    state_.engagementList.clear();
    files_.save(kPointsFile, state_);
  }
  console_.framed("Distributed points");
  console_.flush();
  if (onPaidOut_) onPaidOut_();
}

}  // namespace sk
