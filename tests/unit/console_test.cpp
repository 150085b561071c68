/*
 * Checks how the console holds, joins and writes its lines, and what a tap hears about them. The
 * tests print through a console that stores each block it is asked to write, so they can compare
 * where one write ends and the next begins as well as the text itself. Held lines come out on a
 * flush or once enough have gathered, while the immediate calls show up without one. A tap gets
 * the kind and reason beside the text, and joining all the recorded writes shows that these leave
 * the output unchanged.
 */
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
  // Copies the view into a string of its own, so a recorded write stays readable whatever the
  // console does with those bytes after the call.
  void write(std::string_view bytes) override { writes.emplace_back(bytes); }
};

TEST(Console, HoldsLinesUntilFlushedAndWritesThemInOne) {
  RecordingConsole console;
  console.line("a: one");
  console.framed("Creating connection");
  EXPECT_TRUE(console.writes.empty());
  console.flush();
  ASSERT_EQ(console.writes.size(), 1u);
  // The framed text brings its own blank line on either side: "a: one\n" is followed by
  // "\nCreating connection\n\n".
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
  // The flood is 868,890 bytes with its line ends. At no more than 65,636 bytes a write that takes
  // at least 14 writes, so 5 before the flush is a loose floor.
  ASSERT_GE(console.writes.size(), 5u) << "lines were held back until the flood ended";
  std::string written;
  for (const std::string& w : console.writes) {
    EXPECT_EQ(w.back(), '\n') << "a write ended inside a line";
    // The 100 bytes above 65536 leave room for the line that crosses the bound, since lines are
    // kept whole; the longest here is 44 bytes with its line end.
    EXPECT_LE(w.size(), 65536u + 100u);
    written += w;
  }
  const std::size_t before = console.writes.size();
  console.flush();
  // The last block is added only if the flush wrote something; otherwise back() would be a block
  // already counted above.
  if (console.writes.size() > before) written += console.writes.back();
  EXPECT_EQ(written, expected);
}

// A line's kind is told to the tap with it and never changes what is written.
TEST(Console, TheTapIsToldEachLinesKindAndTheTextIsWrittenTheSame) {
  struct Seen {
    std::string text;
    LineKind kind;
    std::string reason;
  };
  struct Tap : ConsoleTap {
    std::vector<Seen> seen;
    void printed(const PrintedLine& line) override {
      seen.push_back({std::string(line.text), line.kind, std::string(line.reason)});
    }
  } tap;
  RecordingConsole console;
  console.setTap(&tap);
  console.line("Could not look plain");
  console.failure("Could not save points\npoints.txt: full");
  console.failureNow("Feed down; next try in 1 s", "Feed down");
  console.framed("Distributed points");
  console.flush();
  std::string written;
  for (const std::string& w : console.writes) written += w;
  EXPECT_EQ(written,
            "Could not look plain\nCould not save points\npoints.txt: full\n"
            "Feed down; next try in 1 s\n\nDistributed points\n\n");
  // Four calls make four entries: the two-line failure reaches the tap as one.
  ASSERT_EQ(tap.seen.size(), 4u);
  EXPECT_EQ(tap.seen[0].kind, LineKind::plain);
  EXPECT_EQ(tap.seen[1].kind, LineKind::failure);
  EXPECT_EQ(tap.seen[1].reason, tap.seen[1].text) << "a failure without a reason is its text";
  EXPECT_EQ(tap.seen[2].kind, LineKind::failure);
  EXPECT_EQ(tap.seen[2].reason, "Feed down");
  EXPECT_EQ(tap.seen[3].kind, LineKind::plain);
  EXPECT_EQ(tap.seen[3].text, "Distributed points");
}

// A standing warning printed before a tap exists (the state files load before the control room
// is attached) still reaches the tap when it is set, once, and in order.
TEST(Console, ALateTapIsGivenTheWarningsPrintedBeforeIt) {
  struct Tap : ConsoleTap {
    std::vector<std::pair<std::string, LineKind>> seen;
    void printed(const PrintedLine& line) override {
      seen.emplace_back(std::string(line.text), line.kind);
    }
  } tap;
  RecordingConsole console;
  console.warningNow("points.txt could not be read: line 1, column 2: ...");
  console.lineNow("Points loaded!");
  console.warningNow("giveaway.txt could not be read: ...");
  console.setTap(&tap);
  console.warningNow("points.txt was changed by another program while the bot ran: ...");
  using Seen = std::vector<std::pair<std::string, LineKind>>;
  // The plain "Points loaded!" is not handed on to the late tap, though it is in the written text
  // below.
  EXPECT_EQ(tap.seen,
            (Seen{{"points.txt could not be read: line 1, column 2: ...", LineKind::warning},
                  {"giveaway.txt could not be read: ...", LineKind::warning},
                  {"points.txt was changed by another program while the bot ran: ...",
                   LineKind::warning}}));
  std::string written;
  for (const std::string& w : console.writes) written += w;
  EXPECT_EQ(written,
            "points.txt could not be read: line 1, column 2: ...\nPoints loaded!\n"
            "giveaway.txt could not be read: ...\n"
            "points.txt was changed by another program while the bot ran: ...\n");
}

}  // namespace
}  // namespace sk
