/*
 * Replaces a file as a whole through a temporary file beside it, and keeps or thins out dated
 * copies of it. Each operation goes through the FileEnv it is given, and nothing but a counter for
 * temporary names is held between calls. The names on disk carry the rest of the state: one
 * function builds a name, and a later call, perhaps in another run, reads a process id, a stamp or
 * a number back out of it. A change to how a name is built therefore needs the same change where
 * it is parsed.
 */
#include "store/safe_write.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

namespace sk {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTemporaryMark = ".tmp-";

std::string folderOf(const std::string& path) {
  return fs::path(path).parent_path().string();
}

// A bare file name has an empty folder part, so the neighbour's name comes back bare too and stays
// relative to the working directory.
std::string besidePath(const std::string& path, const std::string& name) {
  fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? name : (folder / name).string();
}

FileStatus failedAt(const char* step, FileStatus status) {
  status.why = std::string(step) + ": " + status.why;
  return status;
}

// Opens a new temporary file beside path under a name no other save, in this process or another,
// uses at the same time.
FileStatus createTemporary(FileEnv& env, const std::string& path, std::string& temporary,
                           std::unique_ptr<WritableFile>& file, bool ownerOnly) {
  // The process id keeps two processes apart and the counter two threads of one process. With id
  // 4120, counter 7 and clock bits 99, "points.txt" gives "points.txt.tmp-4120-7-99".
  static std::atomic<unsigned> counter{0};
  FileStatus status;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto noise = std::chrono::steady_clock::now().time_since_epoch().count();
    temporary = path + kTemporaryMark + std::to_string(env.processId()) + "-" +
                std::to_string(counter++) + "-" +
                std::to_string(static_cast<unsigned long long>(noise) & 0xFFFFFF);
    status = ownerOnly ? env.createOwnerOnly(temporary, file) : env.createNew(temporary, file);
    // Only a taken name is worth another try; any other failure would meet the next name as well.
    // After 16 taken names the caller gets alreadyExists.
    if (status.code != FileStatus::Code::alreadyExists) break;
  }
  return status;
}

// Writes, flushes and closes the temporary file; the first failure names its step.
FileStatus fillTemporary(WritableFile& file, const ContentWriter& write) {
  if (FileStatus status = write(file); !status.ok()) return failedAt("writing", status);
  // Flushed before replaceFile renames it, or a crash could leave the final name on a file whose
  // content never reached the disk.
  if (FileStatus status = file.sync(); !status.ok()) return failedAt("flushing to disk", status);
  if (FileStatus status = file.close(); !status.ok()) return failedAt("closing", status);
  return FileStatus::success();
}

// Always 15 characters, such as "20240309-070502", a width pruneKeptCopies counts on when it cuts
// the stamp out of a name.
std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &now);
#else
  localtime_r(&now, &parts);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &parts);
  return buf;
}

}  // namespace

FileStatus replaceFile(FileEnv& env, const std::string& path, const ContentWriter& write,
                       bool ownerOnly, std::optional<FileIdentity>* placed) {
  std::string temporary;
  std::unique_ptr<WritableFile> file;
  if (FileStatus status = createTemporary(env, path, temporary, file, ownerOnly); !status.ok())
    return failedAt("creating a temporary file", status);

  FileStatus filled;
  try {
    filled = fillTemporary(*file, write);
  } catch (...) {  // out of memory while serialising: still no temporary file left behind
    file.reset();
    env.remove(temporary);
    throw;
  }
  // The file object goes before the rename or removal, since Windows can refuse either while a
  // file is open.
  file.reset();
  if (!filled.ok()) {
    env.remove(temporary);
    return filled;
  }
  if (placed != nullptr) *placed = identityOf(env, temporary);
  if (FileStatus status = env.rename(temporary, path); !status.ok()) {
    // The identity was read from a file that never reached path, so the caller must not keep it.
    if (placed != nullptr) placed->reset();
    env.remove(temporary);
    return failedAt("replacing the old file", status);
  }
  // The rename itself reaches the disk only once the folder is flushed.
  if (FileStatus status = env.syncFolder(folderOf(path)); !status.ok())
    return failedAt("flushing the folder", status);
  return FileStatus::success();
}

void removeDeadTemporaries(FileEnv& env, const std::string& path) {
  const std::string prefix = fs::path(path).filename().string() + kTemporaryMark;
  const long self = env.processId();
  for (const std::string& name : env.children(folderOf(path))) {
    if (name.rfind(prefix, 0) != 0) continue;
    // The search starts after the prefix because the mark, and perhaps the file's own name, holds
    // dashes too. In "points.txt.tmp-4120-7-99" it finds the one after 4120.
    const std::size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos) continue;
    long pid = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + dash;
    auto [stop, err] = std::from_chars(first, last, pid);
    // A name whose id part is not wholly a positive number is left alone. So is this process's own
    // id, as another thread may be in the middle of a save.
    if (err != std::errc() || stop != last || pid <= 0 || pid == self) continue;
    if (env.processAlive(pid)) continue;
    env.remove(besidePath(path, name));
  }
}

FileStatus keepAside(FileEnv& env, const std::string& path, std::string& copyName,
                     std::string_view label) {
  std::string content;
  if (FileStatus status = env.readWhole(path, content); !status.ok()) return status;
  const std::string base =
      fs::path(path).filename().string() + "." + std::string(label) + "-" + localStamp();
  // After the highest number of this second already used: a copy removed by pruneKeptCopies
  // leaves its name free, and a newer copy under it would pass for an older one.
  int first = 1;
  for (const std::string& name : env.children(folderOf(path))) {
    // The name without a number counts as copy 1. With it and "-3" present, the new copy becomes
    // "-4", though "-2" is free.
    if (name == base) first = std::max(first, 2);
    if (name.size() <= base.size() + 1 || name.rfind(base + "-", 0) != 0) continue;
    int number = 0;
    const char* from = name.data() + base.size() + 1;
    const char* to = name.data() + name.size();
    if (auto [stop, err] = std::from_chars(from, to, number); err == std::errc() && stop == to)
      first = std::max(first, number + 1);
  }
  for (int attempt = first; attempt <= first + 100; ++attempt) {
    copyName = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    const std::string copy = besidePath(path, copyName);
    std::unique_ptr<WritableFile> file;
    FileStatus status = env.createNew(copy, file);
    // Another program can take the name after the listing; createNew reports that instead of
    // overwriting, and the next number is tried.
    if (status.code == FileStatus::Code::alreadyExists) continue;
    if (!status.ok()) return status;
    status = file->append(content);
    if (status.ok()) status = file->sync();
    if (status.ok()) status = file->close();
    file.reset();
    if (!status.ok()) env.remove(copy);
    return status;
  }
  return FileStatus::failure(FileStatus::Code::failed, "too many earlier copies");
}

void pruneKeptCopies(FileEnv& env, const std::string& path, std::string_view label,
                     std::size_t keep) {
  const std::string prefix = fs::path(path).filename().string() + "." + std::string(label) + "-";
  // "YYYYMMDD-HHMMSS" then "-N" for the N-th copy of the same second: ordered by the stamp, then
  // by N as a number.
  struct Copy {
    std::string stamp;
    long number = 1;
    std::string name;
  };
  std::vector<Copy> copies;
  for (std::string& name : env.children(folderOf(path))) {
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    if (rest.size() < 15) continue;
    // `rest` is a copy of its own, so moving the name away leaves it intact for the parsing below.
    Copy copy{rest.substr(0, 15), 1, std::move(name)};
    if (rest.size() > 16 && rest[15] == '-') {
      const char* first = rest.data() + 16;
      const char* last = rest.data() + rest.size();
      if (auto [stop, err] = std::from_chars(first, last, copy.number);
          err != std::errc() || stop != last)
        continue;
    } else if (rest.size() != 15) {
      // A name that does not fit the pattern exactly is neither counted towards `keep` nor
      // removed.
      continue;
    }
    copies.push_back(std::move(copy));
  }
  if (copies.size() <= keep) return;
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    // Stamps are zero-padded with the largest unit first, so text order is time order. Numbers are
    // not padded: as text, "-10" would sort before "-2".
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
  });
  // Written as a sum because the sizes are unsigned. With 5 copies and `keep` 3, indexes 0 and 1
  // go, the two oldest.
  for (std::size_t i = 0; i + keep < copies.size(); ++i)
    env.remove(besidePath(path, copies[i].name));
}

}  // namespace sk
