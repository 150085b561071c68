/*
 * Checks a map that keeps insertion order and finds entries through an index. Small edits are
 * compared with written-out lists, then lookups by partial views, copies and moves are tried, and
 * finally thousands of random edits run in step with a plain vector that serves as the model.
 * After edits, the contents are compared in order and expectIndexed looks up each entry again,
 * since the list could be right while the index still points to old places.
 */
#include "util/ordered_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace sk {
namespace {

using Pairs = std::vector<std::pair<std::string, int>>;

Pairs pairsOf(const OrderedMap<int>& map) {
  return {map.begin(), map.end()};
}

// Every entry must be found through the index, at its own place in the entry vector.
void expectIndexed(const OrderedMap<int>& map) {
  for (const auto& [key, value] : map.entries()) {
    const int* found = map.find(key);
    ASSERT_NE(found, nullptr) << key;
    // Addresses are compared, not values: after an erase shifts entries, a stale index could reach
    // a neighbour that happens to hold an equal value.
    EXPECT_EQ(found, &value) << key;
  }
}

TEST(OrderedMap, EditsKeepInsertionOrder) {
  struct Case {
    const char* name;
    std::function<void(OrderedMap<int>&)> edit;
    Pairs expected;
  } cases[] = {
      {"a changed value keeps its place",
       [](auto& m) { m.set("b", 20); },
       {{"a", 1}, {"b", 20}, {"c", 3}, {"d", 4}}},
      {"erase moves later entries up",
       [](auto& m) { EXPECT_TRUE(m.erase("b")); },
       {{"a", 1}, {"c", 3}, {"d", 4}}},
      {"erase of the first",
       [](auto& m) { EXPECT_TRUE(m.erase("a")); },
       {{"b", 2}, {"c", 3}, {"d", 4}}},
      {"erase of the last",
       [](auto& m) { EXPECT_TRUE(m.erase("d")); },
       {{"a", 1}, {"b", 2}, {"c", 3}}},
      {"erase of a missing key",
       [](auto& m) { EXPECT_FALSE(m.erase("x")); },
       {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}},
      {"set after erase goes to the end",
       [](auto& m) {
         m.erase("b");
         m.set("b", 5);
       },
       {{"a", 1}, {"c", 3}, {"d", 4}, {"b", 5}}},
      {"clear then reuse",
       [](auto& m) {
         m.clear();
         EXPECT_EQ(m.find("a"), nullptr);
         m.set("d", 9);
         m.set("a", 8);
       },
       {{"d", 9}, {"a", 8}}},
      {"reserve keeps everything",
       [](auto& m) {
         m.reserve(1000);
         m.set("e", 5);
       },
       {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}},
  };
  // The cases start from the same four entries in a fresh map, so they do not depend on each
  // other. The key x is absent from all of them and must still be missing after the edit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderedMap<int> map;
    for (auto [key, value] : Pairs{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}) map.set(key, value);
    c.edit(map);
    EXPECT_EQ(pairsOf(map), c.expected);
    EXPECT_EQ(map.size(), c.expected.size());
    expectIndexed(map);
    EXPECT_EQ(map.find("x"), nullptr);
    EXPECT_FALSE(map.contains("x"));
  }
}

TEST(OrderedMap, LooksUpByAViewThatIsNotAWholeString) {
  OrderedMap<int> map;
  map.set("viewer", 1);
  map.set("view", 2);
  const std::string text = "viewers";
  // Views into "viewers" have no terminator at their end: six characters must match "viewer" and
  // four "view", while the five of "viewe" match nothing. Lookup has to respect the view's length.
  EXPECT_EQ(*map.find(std::string_view(text).substr(0, 6)), 1);
  EXPECT_EQ(*map.find(std::string_view(text).substr(0, 4)), 2);
  EXPECT_FALSE(map.contains(std::string_view(text).substr(0, 5)));
  EXPECT_FALSE(map.contains(""));
  map.set("", 3);  // the empty name is a key like any other
  EXPECT_EQ(*map.find(""), 3);
}

TEST(OrderedMap, CopiesAndMovesAreIndependentAndIndexed) {
  OrderedMap<int> map;
  for (int i = 0; i < 100; ++i) map.set(std::string("k").append(std::to_string(i)), i);
  OrderedMap<int> copy = map;
  // The copy is changed in two ways, a new value and an erase, and the original must show neither.
  // The erase also shifts the other 99 entries, which makes the copy's index worth checking.
  copy.set("k5", -5);
  copy.erase("k0");
  EXPECT_EQ(*map.find("k5"), 5);
  EXPECT_TRUE(map.contains("k0"));
  expectIndexed(copy);

  OrderedMap<int> moved = std::move(copy);
  EXPECT_EQ(moved.size(), 99u);
  EXPECT_EQ(*moved.find("k5"), -5);
  expectIndexed(moved);
  // The target still holds its 100 entries here, so this covers assignment over a filled map. Its
  // first key afterwards is k1, because k0 was erased from the copy.
  map = std::move(moved);
  EXPECT_EQ(map.entries().front().first, "k1");
  expectIndexed(map);
}

// A long run of random edits on a small key pool against a plain vector: keys share probe runs,
// erases pull later slots back and shift positions, and the table grows on the way.
TEST(OrderedMap, RandomEditsMatchAPlainList) {
  // The fixed seed repeats the same sequence of edits in each run, so the step printed on a
  // failure can be reached again.
  std::mt19937 random(12345);
  std::vector<std::string> pool;
  // The 300 names are distinct, because 37 shares no factor with 1000 and i stays below 1000; i =
  // 28 gives 1036 and so name36.
  for (int i = 0; i < 300; ++i) pool.push_back("name" + std::to_string(i * 37 % 1000));
  OrderedMap<int> map;
  Pairs model;
  auto inModel = [&](const std::string& key) {
    return std::find_if(model.begin(), model.end(), [&](const auto& p) { return p.first == key; });
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string& key = pool[random() % pool.size()];
    const int value = static_cast<int>(random() % 1000);
    // The model is searched before either side is edited, so the iterator tells whether the key
    // existed and stays valid until the matching model edit uses it.
    auto it = inModel(key);
    // Three of five outcomes set, one erases and one looks up, so the map fills up while erases
    // keep opening gaps in it.
    switch (random() % 5) {
      case 0:
      case 1:
      case 2:
        map.set(key, value);
        if (it == model.end())
          model.emplace_back(key, value);
        else
          it->second = value;
        break;
      case 3:
        EXPECT_EQ(map.erase(key), it != model.end());
        if (it != model.end()) model.erase(it);
        break;
      default: {
        const int* found = map.find(key);
        ASSERT_EQ(found != nullptr, it != model.end()) << key;
        if (found) {
          EXPECT_EQ(*found, it->second);
        }
      }
    }
    // The full comparison walks all entries, so it runs at every 500th step, including step 0, and
    // once more after the loop.
    if (step % 500 == 0) {
      ASSERT_EQ(pairsOf(map), model) << "after step " << step;
      expectIndexed(map);
    }
  }
  EXPECT_EQ(pairsOf(map), model);
  expectIndexed(map);
  for (const auto& key : pool) {
    EXPECT_EQ(map.contains(key), inModel(key) != model.end()) << key;
  }
}

}  // namespace
}  // namespace sk
