/*
 * Checks the start-up guards of the state folder: the write probe, the lock that keeps a second
 * process out, and the absolute folder name. The cases run on real temporary folders, and where a
 * disk or lock error is needed, a FailingFileEnv passed as the last argument breaks one chosen
 * step. Both guards report trouble by throwing StartupError, which startupErrorOf turns into an
 * optional text that can be compared. A held lock lives as long as its FolderLock object, so the
 * scopes in the lock tests decide when the folder becomes free again.
 */
#include "store/state_folder.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "store/file_env.h"
#include "support/failing_file_env.h"
#include "support/fakes.h"
#include "util/errors.h"
#include "util/utf16_win.h"

namespace sk {
namespace {

using test::TempDir;

std::string selfPid() {
  return std::to_string(systemFileEnv().processId());
}

// Empty means that the action returned normally. Only StartupError is turned into a value; another
// exception type passes through and fails the test.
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
  // A path that exists but is not a folder fails for another reason than a missing one, so each
  // gets its own case and its own system message.
  dir.write("plain-file", "x");
  struct Case {
    std::string folder, reason;
  } cases[] = {
#ifdef _WIN32  // the system's own words, which differ between versions
      {dir.file("missing"), systemMessage(ERROR_PATH_NOT_FOUND)},
      {dir.file("plain-file"), systemMessage(ERROR_PATH_NOT_FOUND)},
#else
      {dir.file("missing"), "No such file or directory"},
      {dir.file("plain-file"), "Not a directory"},
#endif
  };
  for (const Case& c : cases) {
    auto error = startupErrorOf([&] { requireWritableFolder(c.folder); });
    ASSERT_TRUE(error.has_value()) << c.folder;
    EXPECT_NE(error->find("Cannot write in the folder " + c.folder + " (" + c.reason + ")"),
              std::string::npos)
        << *error;
  }
}

#ifndef _WIN32
TEST(WritableFolder, AFolderWithoutWritePermissionStops) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere; the end-to-end test runs as nobody";
  TempDir dir;
  // Mode 0555 still allows listing and entering the folder but not creating files in it. The mode
  // is put back right after the call, before an assertion can leave the test, so a failure does
  // not leave the folder read-only.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  auto error = startupErrorOf([&] { requireWritableFolder(dir.path().string()); });
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("(Permission denied)"), std::string::npos) << *error;
}
#endif

// The probe goes through the file seam: a disk that takes the name but not the byte, or fails to
// close it, stops the start as firmly as a folder that takes no name, and leaves nothing behind.
TEST(WritableFolder, AFailingStepOfTheProbeStopsAndLeavesNoTrace) {
  using Step = test::FailingFileEnv::Step;
  for (Step step : {Step::create, Step::append, Step::close}) {
    SCOPED_TRACE(static_cast<int>(step));
    // A new folder and environment for each step, so the emptiness check at the end speaks about
    // this step alone.
    TempDir dir;
    test::FailingFileEnv env;
    env.failAt = step;
    auto error = startupErrorOf([&] { requireWritableFolder(dir.path().string(), env); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(
        error->find("Cannot write in the folder " + dir.path().string() + " (" + env.reason + ")"),
        std::string::npos)
        << *error;
    // When append or close fails, the create step has already passed, so an empty folder shows
    // that the probe removes its file on the error path too.
    EXPECT_TRUE(isEmptyFolder(dir.path()));
  }
}

TEST(FolderLock, ALockThatCannotBeTakenStopsNamingTheFileAndTheReason) {
  TempDir dir;
  test::FailingFileEnv env;
  env.failAt = test::FailingFileEnv::Step::lock;
  auto error = startupErrorOf([&] { FolderLock::take(dir.path().string(), env); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error,
            "Cannot open the lock file " + dir.file(kLockFileName) + " (" + env.reason + ")");
}

TEST(FolderLock, ASecondTakeIsRefusedNamingTheHolderUntilTheFirstIsReleased) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const std::string self = selfPid();
  {
    // The inner scope ends the life of this lock. The second take comes from the same process, so
    // the lock must also conflict between two opens within one process, which POSIX fcntl record
    // locks would not do.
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
  // Passes only if the destructor of the first lock has released the file. The lock taken here is
  // a temporary and is gone when the statement ends.
  EXPECT_EQ(startupErrorOf([&] { FolderLock::take(folder); }), std::nullopt);
}

TEST(FolderLock, ALockFileLeftByAProcessThatIsGoneIsTakenOver) {
  TempDir dir;
  // The file exists and names a process, but nobody holds its lock: the lock decides, not the
  // content. The number is above the 32-bit range, and the new holder must replace it entirely,
  // leaving no old digits behind.
  dir.write(kLockFileName, "99999999999\n");
  FolderLock lock = FolderLock::take(dir.path().string());
  EXPECT_EQ(dir.read(kLockFileName), selfPid() + "\n");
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
    std::unique_ptr<LockedFile> holder;
    // Locks the file directly, without FolderLock::take, which gives the state in between: locked,
    // with no id in it.
    ASSERT_TRUE(systemFileEnv().lockFile(dir.file(kLockFileName), holder).ok());
    std::thread writer;
    if (c.idWrittenLater) {
      writer = std::thread([&] {
        // The delay lets take meet the empty file first. If take waited for less than this, the
        // first case would get the message without a process number.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(holder->replaceContent(*c.idWrittenLater).ok());
      });
    }
    auto error = startupErrorOf([&] { FolderLock::take(dir.path().string()); });
    // The thread uses holder by reference, so it must end before the reset. Joining also has to
    // come before the assertions, since destroying a joinable std::thread terminates the program.
    if (writer.joinable()) writer.join();
    holder.reset();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.expected), std::string::npos) << *error;
  }
}

TEST(AbsoluteFolder, NamesTheFolderWithoutATrailingSeparator) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absoluteFolder("."), cwd);
  EXPECT_EQ(absoluteFolder(""), cwd);
#ifndef _WIN32
  // The root is nothing but a separator, so it is the one name here that keeps it.
  EXPECT_EQ(absoluteFolder("/"), "/");
#endif
}

}  // namespace
}  // namespace sk
