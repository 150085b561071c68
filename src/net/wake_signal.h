#pragma once
// Wakes the main thread out of a wait on descriptors (the chat feed's poll, a reconnection pause)
// from any thread. It is a connected pair of loopback TCP sockets, made once at start-up: one
// byte is written when the signal is raised, and the waiting side drains it on every wake, so the
// descriptor is never left readable. A socket pair rather than an eventfd, so that the same code
// serves every system the bot runs on; the system calls stay in wake_signal.cpp.
#include <atomic>
#include <chrono>

namespace sk {

class WakeSignal {
 public:
  using NativeSocket = int;

  WakeSignal();  // throws StartupError when the pair cannot be made
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Any thread. Writes the byte only when the signal is not already raised, so a burst of
  // signals before the next wake costs one write and makes one wake.
  void raise();
  // The waiting thread, each time it wakes on the descriptor: reads everything and lowers the
  // signal. Work whose signal comes after this call is seen by whoever looks for work next.
  void drain();
  // Waits up to `timeout` for the signal; true when it is raised (still to be drained).
  bool waitFor(std::chrono::milliseconds timeout) const;
  // The end to watch for reading.
  NativeSocket descriptor() const { return reader_; }

 private:
  NativeSocket reader_ = -1;
  NativeSocket writer_ = -1;
  std::atomic<bool> raised_{false};
};

}  // namespace sk
