/*
 * Stores each utterance as a numbered sound file and text file, built under ".part" names and
 * renamed once complete. The constructor finds the first number to use by scanning the folder. The
 * sound then reaches the pending path, through write() or straight from an engine, and commit()
 * publishes it before the text. next_ names these paths and moves on only at the end of commit(),
 * so an utterance that failed leaves its number to the next one.
 */
#include "speech/engines/utterance_files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "util/errors.h"

namespace sk {
namespace fs = std::filesystem;
namespace {

// Shifting gives the same byte order on every host: 22050 (0x5622) in 4 bytes goes out as 22 56 00
// 00.
void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The number of a file named NNNNNN.wav or NNNNNN.txt (six digits or more), else 0.
unsigned long utteranceNumber(const fs::path& file) {
  // extension() sees only the last suffix, so a leftover "000007.wav.part" counts as ".part" and
  // gives 0.
  std::string ext = file.extension().string();
  if (ext != ".wav" && ext != ".txt") return 0;
  std::string stem = file.stem().string();
  // Nine digits at most keep the number inside a 32-bit unsigned long, as Windows has.
  if (stem.size() < 6 || stem.size() > 9) return 0;
  unsigned long number = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number;
}

// The reason is printed to the streamer, whose output folder may have been removed or filled.
void writeWhole(const fs::path& path, std::string_view bytes) {
  // Cleared first, so that an error left by some earlier call is not reported as the reason.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show only here; the check has to come
  // after it.
  out.close();
  if (!out) {
    const int reason = errno;
    std::error_code error;
    fs::remove(path, error);
    throw SpeechFailure("Could not write " + path.string() +
                        (reason != 0 ? ": " + std::generic_category().message(reason) : ""));
  }
}

void moveInto(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) {
    // Copied now because the remove below overwrites `error`.
    const std::string reason = error.message();
    fs::remove(from, error);
    throw SpeechFailure("Could not write " + to.string() + ": " + reason);
  }
}

}  // namespace

std::string wavFileBytes(const std::vector<std::int16_t>& samples, int sampleRate) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 100 samples make 200 data bytes, 236 here and
  // a file of 244.
  appendLittleEndian(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  appendLittleEndian(out, 16, 4);  // fmt chunk size
  appendLittleEndian(out, 1, 2);   // PCM
  appendLittleEndian(out, 1, 2);   // mono
  appendLittleEndian(out, static_cast<std::uint32_t>(sampleRate), 4);
  appendLittleEndian(out, static_cast<std::uint32_t>(sampleRate) * 2, 4);  // bytes per second
  appendLittleEndian(out, 2, 2);                                           // block align
  appendLittleEndian(out, 16, 2);                                          // bits per sample
  out += "data";
  appendLittleEndian(out, dataBytes, 4);
  for (std::int16_t sample : samples)
    appendLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
  return out;
}

UtteranceFiles::UtteranceFiles(const fs::path& dir) : dir_(dir) {
  const std::string failure = "The TTS output folder " + dir.string() + " cannot be written";
  std::error_code error;
  fs::create_directories(dir_, error);
  if (error || !fs::is_directory(dir_, error)) throw StartupError(failure);
  for (const auto& entry : fs::directory_iterator(dir_, error)) {
    unsigned long number = utteranceNumber(entry.path());
    // With 000041.txt as the highest, next_ becomes 42. Other names give 0, which never reaches
    // next_, as that starts at 1.
    if (number >= next_) next_ = number + 1;
  }
  if (error) throw StartupError(failure);
  // Found now rather than at the first utterance, when a failure would go unreported.
  const fs::path probe = dir_ / ".streamkeeper-write-test";
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) throw StartupError(failure);
  }
  fs::remove(probe, error);
}

fs::path UtteranceFiles::numbered(const char* extension) const {
  char name[32];
  std::snprintf(name, sizeof name, "%06lu%s", next_, extension);
  return dir_ / name;
}

fs::path UtteranceFiles::pendingSoundPath() const {
  return numbered(".wav.part");
}

void UtteranceFiles::write(std::string_view text, const std::vector<std::int16_t>& samples,
                           int sampleRate) {
  writeWhole(pendingSoundPath(), wavFileBytes(samples, sampleRate));
  commit(text);
}

void UtteranceFiles::commit(std::string_view text) {
  // If the text fails after this, the sound keeps its name without a .txt beside it, and the next
  // commit replaces it under the same number.
  moveInto(pendingSoundPath(), numbered(".wav"));
  const fs::path textPart = numbered(".txt.part");
  writeWhole(textPart, text);
  moveInto(textPart, numbered(".txt"));
  ++next_;
}

}  // namespace sk
