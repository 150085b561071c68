#include "core/state_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "support/fakes.h"

namespace sk {
namespace {

using test::TempDir;

std::optional<std::string> startupErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const StartupError& e) {
    return e.what();
  }
  return std::nullopt;
}

bool isEmptyFolder(const std::filesystem::path& path) {
  return std::filesystem::is_empty(path);
}

TEST(WritableFolder, AWritableFolderPassesAndKeepsNoTrace) {
  TempDir dir;
  EXPECT_EQ(startupErrorOf([&] { requireWritableFolder(dir.path().string()); }), std::nullopt);
  EXPECT_TRUE(isEmptyFolder(dir.path()));
}

TEST(WritableFolder, AFolderThatCannotTakeFilesStopsNamingItAndTheReason) {
  TempDir dir;
  dir.write("plain-file", "x");
  struct Case {
    std::string folder, reason;
  } cases[] = {
      {dir.file("missing"), "No such file or directory"},
      {dir.file("plain-file"), "Not a directory"},
  };
  for (const Case& c : cases) {
    auto error = startupErrorOf([&] { requireWritableFolder(c.folder); });
    ASSERT_TRUE(error.has_value()) << c.folder;
    EXPECT_NE(error->find("Cannot write in the folder " + c.folder + " (" + c.reason + ")"),
              std::string::npos)
        << *error;
  }
}

TEST(WritableFolder, AFolderWithoutWritePermissionStops) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere; the end-to-end test runs as nobody";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  auto error = startupErrorOf([&] { requireWritableFolder(dir.path().string()); });
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("(Permission denied)"), std::string::npos) << *error;
}

TEST(FolderLock, ASecondTakeIsRefusedNamingTheHolderUntilTheFirstIsReleased) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::string self = std::to_string(::getpid());
  {
    FolderLock first = FolderLock::take(folder);
    EXPECT_EQ(dir.read(kLockFileName), self + "\n");
    auto error = startupErrorOf([&] { FolderLock::take(folder); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Another streamkeeper (process " + self +
                          ") is running in this folder: " + folder),
              std::string::npos)
        << *error;
    // The refused bot leaves the holder's id in place.
    EXPECT_EQ(dir.read(kLockFileName), self + "\n");
  }
  EXPECT_EQ(startupErrorOf([&] { FolderLock::take(folder); }), std::nullopt);
}

TEST(FolderLock, ALockFileLeftByAProcessThatIsGoneIsTakenOver) {
  TempDir dir;
  dir.write(kLockFileName, "99999999999\n");
  FolderLock lock = FolderLock::take(dir.path().string());
  EXPECT_EQ(dir.read(kLockFileName), std::to_string(::getpid()) + "\n");
}

// The holder writes its id just after locking; a bot refused in between waits for it briefly.
TEST(FolderLock, AHolderThatHasNotWrittenItsIdYet) {
  struct Case {
    const char* name;
    std::optional<std::string> idWrittenLater;
    std::string expected;
  } cases[] = {
      {"written while waiting", "4242\n", "Another streamkeeper (process 4242) is running"},
      {"never written", std::nullopt, "Another streamkeeper is running in this folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    int holder = ::open(dir.file(kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    std::thread writer;
    if (c.idWrittenLater) {
      writer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(::pwrite(holder, c.idWrittenLater->data(), c.idWrittenLater->size(), 0),
                  static_cast<ssize_t>(c.idWrittenLater->size()));
      });
    }
    auto error = startupErrorOf([&] { FolderLock::take(dir.path().string()); });
    if (writer.joinable()) writer.join();
    ::close(holder);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.expected), std::string::npos) << *error;
  }
}

TEST(AbsoluteFolder, NamesTheFolderWithoutATrailingSeparator) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absoluteFolder("."), cwd);
  EXPECT_EQ(absoluteFolder(""), cwd);
  EXPECT_EQ(absoluteFolder("/"), "/");
}

}  // namespace
}  // namespace sk
