#pragma once
// A feature's state as BotState holds it: through a pointer, so that bot_state.h names the
// feature's state without including it, and a change to one feature's state recompiles the files
// that use that feature, not every file that sees BotState. Always holds a value, made by
// BotState's constructor; constness carries through (a const BotState gives a const part).
#include <memory>
#include <utility>

namespace sk {

template <typename T>
class Part {
 public:
  explicit Part(std::unique_ptr<T> value) : value_(std::move(value)) {}

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace sk
