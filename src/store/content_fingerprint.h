#pragma once
// What tells one content of a file from another: its size and its SHA-256 digest. The state files
// remember the fingerprint of what the bot last read or wrote, so that a change made by another
// program (a balance mended by hand) is noticed before a save replaces it.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "store/file_env.h"

namespace sk {

struct ContentFingerprint {
  std::uint64_t size = 0;
  std::array<unsigned char, 32> digest{};
  bool operator==(const ContentFingerprint&) const = default;
};

// Takes a content piece by piece, as it is written or read.
class Fingerprinter {
 public:
  Fingerprinter();
  ~Fingerprinter();
  Fingerprinter(const Fingerprinter&) = delete;
  Fingerprinter& operator=(const Fingerprinter&) = delete;

  void add(std::string_view piece);
  // The fingerprint of everything added; the fingerprinter is spent.
  ContentFingerprint finish();

 private:
  struct Digest;
  std::unique_ptr<Digest> digest_;
  std::uint64_t size_ = 0;
};

ContentFingerprint fingerprintOf(std::string_view content);

// A new file that fingerprints what is appended to it as it passes on to `out`.
class FingerprintingFile : public WritableFile {
 public:
  FingerprintingFile(WritableFile& out, Fingerprinter& fingerprint)
      : out_(out), fingerprint_(fingerprint) {}
  FileStatus append(std::string_view piece) override;
  FileStatus sync() override { return out_.sync(); }
  FileStatus close() override { return out_.close(); }

 private:
  WritableFile& out_;
  Fingerprinter& fingerprint_;
};

}  // namespace sk
