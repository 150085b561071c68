/*
 * Hands actions from the threads that push them to the thread that takes them, with a mutex around
 * the queue and an eventfd to wake a waiter.
 */
#include "control/action_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/errors.h"

namespace sk {

ActionQueue::ActionQueue() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw StartupError("Could not make the control room's wake-up descriptor");
}

ActionQueue::~ActionQueue() {
  if (fd_ >= 0) ::close(fd_);
}

void ActionQueue::push(QueuedAction action) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(action));
  }
  pending_.store(true, std::memory_order_release);
  poke();
}

void ActionQueue::poke() {
  const std::uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void ActionQueue::drain() {
  std::uint64_t count;
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

std::deque<QueuedAction> ActionQueue::takeAll() {
  // Drained before the queue is taken: a push that lands in between leaves the descriptor
  // readable, which costs an extra wake-up and not a lost one.
  drain();
  std::deque<QueuedAction> out;
  std::lock_guard lock(mutex_);
  out.swap(queue_);
  pending_.store(false, std::memory_order_release);
  return out;
}

}  // namespace sk
