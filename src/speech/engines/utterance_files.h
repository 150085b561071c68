#pragma once
// Utterances written to a folder instead of the sound device: NNNNNN.wav plus NNNNNN.txt. A
// stream overlay (or a test) watches the folder; each file appears under its name only once it
// is complete, the .txt last.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

class UtteranceFiles {
 public:
  // Creates the folder when missing and numbers on from the highest NNNNNN.wav or NNNNNN.txt
  // already there. Throws StartupError when the folder cannot be written.
  explicit UtteranceFiles(const std::filesystem::path& dir);

  // Writes NNNNNN.wav (16-bit mono PCM at sampleRate) and then NNNNNN.txt. Throws SpeechFailure.
  void write(std::string_view text, const std::vector<std::int16_t>& samples, int sampleRate);

  // For engines that write the sound file themselves: write it to pendingSoundPath(), then
  // commit(text) gives it its name and writes the text beside it. Throws SpeechFailure.
  std::filesystem::path pendingSoundPath() const;
  void commit(std::string_view text);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path numbered(const char* extension) const;
  std::filesystem::path dir_;
  unsigned long next_ = 1;
};

// The bytes of a RIFF/WAVE file holding 16-bit mono PCM.
std::string wavFileBytes(const std::vector<std::int16_t>& samples, int sampleRate);

}  // namespace sk
