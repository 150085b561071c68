/*
 * Throttles the remaking of the commands and events snapshots and publishes them to LiveState.
 */
#include "control/room/snapshot_schedule.h"

#include "control/room/state_view.h"

namespace sk {

void SnapshotSchedule::refreshIfDue() {
  if (!due_) return;
  if (!wakeAt_ || Clock::now() - last_ >= kInterval) {
    refreshNow();
  } else if (!wakeAsked_) {
    wakeAsked_ = true;
    // Measured from the last remake: one made 20 ms ago leaves a wait of 30 ms.
    wakeAt_(last_ + kInterval);
  }
}

void SnapshotSchedule::refreshNow() {
  due_ = false;
  wakeAsked_ = false;
  last_ = Clock::now();
  live_.setCommands(commandsSnapshotJson(state_));
  EventsSnapshot events = eventsSnapshot(state_);
  live_.setEvents(std::move(events.json), std::move(events.overlay));
}

}  // namespace sk
