#pragma once
// The console report: whole lines on standard output. Lines are buffered and written whole;
// the event loop flushes when no frame is waiting and before any call that can block
// (FlushBeforeBlocking), workers flush after each report.
// Thread-safe. Viewer-typed text must go through consoleSafe() (text.h) before it is printed.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// What a line reports, told by whoever prints it; it never changes the text written.
enum class LineKind {
  plain,
  failure,  // something the bot tried did not happen: a refused post, a save, a command, ...
  warning,  // stands for the rest of the run: a state file that could not be read, an edit kept
            // aside; the streamer should mend it
};

struct PrintedLine {
  std::string_view text;
  LineKind kind = LineKind::plain;
  // For a failure, what failed, without what the line adds around it (the text when not given).
  std::string_view reason;
};

// Sees every line the console is given, with its kind (the control room shows the failures).
// Called on the printing thread, before the console's own lock is taken.
class ConsoleTap {
 public:
  virtual ~ConsoleTap() = default;
  virtual void printed(const PrintedLine& line) = 0;
};

class Console {
 public:
  explicit Console(std::FILE* out = stdout) : out_(out) {}
  virtual ~Console() = default;

  // Appends one line (a line feed is added).
  void line(std::string_view text);
  // Appends a failure's line; `reason`, when given, is what failed without the rest of the line.
  void failure(std::string_view text, std::string_view reason = {});
  // Appends an empty line, the text and an empty line.
  void framed(std::string_view text);
  // Writes everything buffered.
  void flush();
  // line() or failure(), then flush(), for reports made outside the event loop.
  void lineNow(std::string_view text);
  void failureNow(std::string_view text, std::string_view reason = {});
  // A standing warning's line, written at once.
  void warningNow(std::string_view text);
  // Set before any other thread prints. The tap is first given the warnings printed before it
  // came (the state files are read before the control room exists).
  void setTap(ConsoleTap* tap);

 protected:
  virtual void write(std::string_view bytes);

 private:
  static constexpr std::size_t kBatchBytes = 64 * 1024;
  void append(const PrintedLine& line);
  // Both with mutex_ held.
  void writeWhenFull();
  void writeBuffered();

  std::mutex mutex_;  // guards buffer_ and the writes to out_, so lines keep their order
  std::string buffer_;
  std::vector<std::string> warnings_;  // every warning so far, for a tap set later
  std::FILE* out_;
  ConsoleTap* tap_ = nullptr;
};

}  // namespace sk
