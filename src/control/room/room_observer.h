#pragma once
// What the control room learns from the bot, as typed signals: the event loop's chat lines, gifts,
// channel events (follows, subscriptions, hosts, deletions, bans, moderator and chat-mode changes),
// rows run and feed state; the console's failure lines and standing warnings; the activity worker's
// pay-outs. It turns them into the live state the pages read, and marks the snapshots the rows
// declare they change.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "control/room/snapshot_schedule.h"
#include "control/server/live_state.h"
#include "core/console.h"
#include "loop/event_loop.h"

namespace sk {

// The dashboard's text for a channel event's line ("subscribed for 3 months").
std::string channelEventText(const ChannelEvent& channel);

class RoomObserver : public LoopObserver, public ConsoleTap {
 public:
  // `betweenFrames` runs the work queued from outside the loop (the room's actions).
  RoomObserver(const Settings& settings, LiveState& live, SnapshotSchedule& snapshots,
               std::function<void()> betweenFrames);

  // LoopObserver, on the loop's thread.
  void chatLine(const ChatEvent& event, bool ownPost) override;
  void gift(const ChatEvent& event) override;
  void channelEvent(const ChatEvent& event) override;
  void commandRan(const DispatchRow& row) override;
  void feedOpen() override;
  void feedLost(std::string_view why) override;
  void reconnecting(int attempt, std::chrono::milliseconds nextTry) override;
  void betweenFrames() override;

  // ConsoleTap, on any printing thread.
  void printed(const PrintedLine& line) override;

  // The activity worker paid the chatters (on its thread).
  void paidOut();

 private:
  const Settings& settings_;
  LiveState& live_;
  SnapshotSchedule& snapshots_;
  std::function<void()> betweenFrames_;
};

}  // namespace sk
