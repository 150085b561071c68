#include "core/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sk {
namespace {

// Keeps each write the console makes, as made.
class RecordingConsole : public Console {
 public:
  RecordingConsole() : Console(nullptr) {}
  std::vector<std::string> writes;

 protected:
  void write(std::string_view bytes) override { writes.emplace_back(bytes); }
};

TEST(Console, HoldsLinesUntilFlushedAndWritesThemInOne) {
  RecordingConsole console;
  console.line("a: one");
  console.framed("Creating connection");
  EXPECT_TRUE(console.writes.empty());
  console.flush();
  ASSERT_EQ(console.writes.size(), 1u);
  EXPECT_EQ(console.writes[0], "a: one\n\nCreating connection\n\n");
  console.flush();  // nothing more to write
  EXPECT_EQ(console.writes.size(), 1u);
  console.lineNow("now");
  EXPECT_EQ(console.writes.back(), "now\n");
}

TEST(Console, AFloodWithoutAQuietMomentIsWrittenInBoundedWholeLines) {
  RecordingConsole console;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "viewer" + std::to_string(i) + ": a line of chat in a long flood";
    console.line(line);
    expected += line + "\n";
  }
  ASSERT_GE(console.writes.size(), 5u) << "lines were held back until the flood ended";
  std::string written;
  for (const std::string& w : console.writes) {
    EXPECT_EQ(w.back(), '\n') << "a write ended inside a line";
    EXPECT_LE(w.size(), 65536u + 100u);
    written += w;
  }
  const std::size_t before = console.writes.size();
  console.flush();
  if (console.writes.size() > before) written += console.writes.back();
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace sk
