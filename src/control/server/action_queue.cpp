#include "control/server/action_queue.h"

namespace sk {

void ActionQueue::push(QueuedAction action) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(action));
  }
  // Set before the signal is raised: the loop looks at it after draining the signal.
  pending_.store(true);
  wake_.raise();
}

std::deque<QueuedAction> ActionQueue::takeAll() {
  std::deque<QueuedAction> out;
  std::lock_guard lock(mutex_);
  out.swap(queue_);
  pending_.store(false);
  return out;
}

}  // namespace sk
