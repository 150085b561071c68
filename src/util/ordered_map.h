#pragma once
// An insertion-ordered hash map: O(1) look-up and update, iteration in first-insertion order.
// A changed value keeps its place. Used for the ledger, the custom commands and the account links.
//
// Each key is stored once, in the entry vector. The index is an open-addressing table (linear
// probing) of 8-byte slots, each holding an entry's position and 32 bits of its key's hash: a
// ledger of a million names costs 16 MB of index instead of a second copy of every name in
// separately allocated nodes. The stored hash bits alone place a slot, so growing the table
// never reads the keys again.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  V* find(std::string_view key) {
    const std::size_t slot = slotOf(key, tagOf(key));
    return slot == kNoSlot ? nullptr : &entries_[slots_[slot].position].second;
  }
  const V* find(std::string_view key) const {
    const std::size_t slot = slotOf(key, tagOf(key));
    return slot == kNoSlot ? nullptr : &entries_[slots_[slot].position].second;
  }
  bool contains(std::string_view key) const { return slotOf(key, tagOf(key)) != kNoSlot; }

  // Sets the value; a new key goes to the end, an existing key keeps its place.
  V& set(std::string_view key, V value) {
    const std::uint32_t tag = tagOf(key);
    if (const std::size_t slot = slotOf(key, tag); slot != kNoSlot) {
      V& v = entries_[slots_[slot].position].second;
      v = std::move(value);
      return v;
    }
    if (entries_.size() >= kMaxSize) throw std::length_error("OrderedMap: too many entries");
    makeRoomFor(entries_.size() + 1);
    entries_.emplace_back(std::string(key), std::move(value));
    place(tag, static_cast<std::uint32_t>(entries_.size() - 1));
    return entries_.back().second;
  }

  // Removes a key; later entries move up one place (O(n), used only by rare edits).
  bool erase(std::string_view key) {
    const std::size_t slot = slotOf(key, tagOf(key));
    if (slot == kNoSlot) return false;
    const std::uint32_t pos = slots_[slot].position;
    vacate(slot);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    if (pos < entries_.size())
      for (Slot& s : slots_)
        if (s.position != kEmpty && s.position > pos) --s.position;
    return true;
  }

  void clear() {
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), Slot{});
  }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    makeRoomFor(n);
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kMinSlots = 8;
  // Positions are 32-bit and the table's size stays within 2^32 slots at most 3/4 full.
  static constexpr std::size_t kMaxSize = std::size_t{1} << 31;

  struct Slot {
    std::uint32_t position = kEmpty;
    std::uint32_t tag = 0;
  };

  static std::uint32_t tagOf(std::string_view key) {
    const std::uint64_t h = StringHash{}(key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  // Where a tag's probe starts: Fibonacci hashing spreads all 32 bits over the table.
  std::size_t homeOf(std::uint32_t tag) const {
    const int bits = std::countr_zero(slots_.size());
    if (bits == 0) return 0;
    return static_cast<std::uint32_t>(tag * 0x9E3779B9u) >> (32 - bits);
  }

  std::size_t slotOf(std::string_view key, std::uint32_t tag) const {
    if (slots_.empty()) return kNoSlot;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = homeOf(tag);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.position == kEmpty) return kNoSlot;
      if (s.tag == tag && entries_[s.position].first == key) return i;
    }
  }

  void place(std::uint32_t tag, std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = homeOf(tag);
    while (slots_[i].position != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{position, tag};
  }

  // Empties a slot and pulls later slots of the same run back, so no probe meets a gap early.
  void vacate(std::size_t hole) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t j = (hole + 1) & mask; slots_[j].position != kEmpty; j = (j + 1) & mask) {
      // The entry at j may move into the hole when the hole lies on its path from home to j.
      const std::size_t home = homeOf(slots_[j].tag);
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
  }

  // Keeps the table at most three quarters full for `count` entries.
  void makeRoomFor(std::size_t count) {
    std::size_t wanted = std::max(slots_.size(), kMinSlots);
    while (count > wanted / 4 * 3) wanted *= 2;
    if (wanted == slots_.size()) return;
    std::vector<Slot> old(wanted);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.position != kEmpty) place(s.tag, s.position);
  }

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // empty, or a power of two in size
};

}  // namespace sk
