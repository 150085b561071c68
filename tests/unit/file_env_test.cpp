#include "core/file_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "core/safe_write.h"
#include "support/failing_file_env.h"
#include "support/fakes.h"

namespace sk {
namespace {

namespace fs = std::filesystem;
using test::FailingFileEnv;
using test::TempDir;
using Step = FailingFileEnv::Step;

// Appends the pieces in turn, stopping at the first failure as the state files' writers do.
ContentWriter pieces(std::vector<std::string> parts) {
  return [parts = std::move(parts)](WritableFile& file) {
    for (const std::string& part : parts) {
      if (FileStatus status = file.append(part); !status.ok()) return status;
    }
    return FileStatus::success();
  };
}

TEST(ReplaceFile, PutsTheWholeNewContentInPlace) {
  TempDir dir;
  dir.write("f.txt", "a much longer old content");
  FileStatus status = replaceFile(systemFileEnv(), dir.file("f.txt"), pieces({"new ", "text"}));
  ASSERT_TRUE(status.ok()) << status.why;
  EXPECT_EQ(dir.read("f.txt"), "new text");
  EXPECT_EQ(dir.fileNames(), std::vector<std::string>{"f.txt"});
}

TEST(ReplaceFile, AFailureAtAnyStepKeepsTheOldFileWholeAndSaysWhere) {
  struct Case {
    Step step;
    int appendsFirst;  // appends that succeed before the failure
    std::string reported;
    bool renamed;  // the failure came after the new file took the old one's place
  } cases[] = {
      {Step::create, 0, "creating a temporary file", false},
      {Step::append, 0, "writing", false},
      {Step::append, 1, "writing", false},  // part of the content already in the temporary file
      {Step::sync, 0, "flushing to disk", false},
      {Step::close, 0, "closing", false},
      {Step::rename, 0, "replacing the old file", false},
      {Step::syncFolder, 0, "flushing the folder", true},
  };
  for (const auto& c : cases)
    for (const bool ownerOnly : {false, true}) {
      SCOPED_TRACE(c.reported + " after " + std::to_string(c.appendsFirst) + " appends" +
                   (ownerOnly ? ", owner-only" : ""));
      TempDir dir;
      dir.write("f.txt", "old");
      FailingFileEnv env;
      env.failAt = c.step;
      env.appendsBeforeFailure = c.appendsFirst;
      FileStatus status = replaceFile(env, dir.file("f.txt"), pieces({"new ", "text"}), ownerOnly);
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(status.why, c.reported + ": " + env.reason);
      EXPECT_EQ(dir.read("f.txt"), c.renamed ? "new text" : "old");
      EXPECT_EQ(dir.fileNames(), std::vector<std::string>{"f.txt"});  // no temporary file left

      // Nothing of the failure lingers: the next replacement goes through.
      env.failAt = Step::none;
      status = replaceFile(env, dir.file("f.txt"), pieces({"newer"}));
      EXPECT_TRUE(status.ok()) << status.why;
      EXPECT_EQ(dir.read("f.txt"), "newer");
    }
}

TEST(ReplaceFile, AWriterThatThrowsLeavesNoTemporaryFile) {
  TempDir dir;
  dir.write("f.txt", "old");
  const ContentWriter throwing = [](WritableFile& file) -> FileStatus {
    file.append("half");
    throw std::bad_alloc();
  };
  EXPECT_THROW(replaceFile(systemFileEnv(), dir.file("f.txt"), throwing), std::bad_alloc);
  EXPECT_EQ(dir.read("f.txt"), "old");
  EXPECT_EQ(dir.fileNames(), std::vector<std::string>{"f.txt"});
}

TEST(RemoveDeadTemporaries, RemovesOnlyThisFilesTemporariesOfGoneProcesses) {
  TempDir dir;
  FailingFileEnv env;
  env.liveProcesses = std::set<long>{4242};
  const std::string self = std::to_string(env.processId());
  const std::vector<std::string> kept = {
      "points.txt",
      "points.txt.tmp-4242-0-17",  // its process still saves
      "points.txt.tmp-" + self + "-0-17",
      "points.txt.tmp-x9-0-17",
      "points.txt.tmp--0-17",
      "points.txt.tmp-999999",
      "points.txt.unreadable-20240101-000000",
      "commands.txt.tmp-999999-0-17",  // another file's: cleared when that one loads
      "old-points.txt.tmp-999999-0-17",
  };
  for (const std::string& name : kept) dir.write(name, "{}");
  dir.write("points.txt.tmp-999999-0-17", "{\"a\": 1}");
  dir.write("points.txt.tmp-999998-3-5", "{\"a");

  removeDeadTemporaries(env, dir.file("points.txt"));
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.fileNames(), expected);
}

TEST(SystemFileEnv, TellsLiveProcessesFromGoneOnes) {
  FileEnv& env = systemFileEnv();
  EXPECT_TRUE(env.processAlive(env.processId()));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(env.processAlive(child));
}

TEST(SystemFileEnv, ReadingTellsAMissingFileFromOneThatCannotBeRead) {
  TempDir dir;
  dir.write("f.txt", "content");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  struct Case {
    std::string name;
    FileStatus::Code code;
  } cases[] = {
      {"f.txt", FileStatus::Code::ok},
      {"missing.txt", FileStatus::Code::notFound},
      {"missing-folder/f.txt", FileStatus::Code::notFound},
      {"folder", FileStatus::Code::failed},
      {"dangling", FileStatus::Code::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    FileStatus status = systemFileEnv().readWhole(dir.file(c.name), content);
    EXPECT_EQ(status.code, c.code) << status.why;
    EXPECT_EQ(status.why.empty(), c.code == FileStatus::Code::ok) << status.why;
    if (c.code == FileStatus::Code::ok) {
      EXPECT_EQ(content, "content");
    }
  }
}

TEST(SystemFileEnv, CreatingNeverOpensAnExistingFile) {
  TempDir dir;
  dir.write("f.txt", "kept");
  std::unique_ptr<WritableFile> file;
  EXPECT_EQ(systemFileEnv().createNew(dir.file("f.txt"), file).code,
            FileStatus::Code::alreadyExists);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(dir.read("f.txt"), "kept");
}

TEST(SystemFileEnv, AnOwnerOnlyFileIsNeverReadableByOthersNorMadeThroughALink) {
  TempDir dir;
  const mode_t old = ::umask(0);
  std::unique_ptr<WritableFile> file;
  const FileStatus made = systemFileEnv().createOwnerOnly(dir.file("secret.txt"), file);
  ::umask(old);
  ASSERT_TRUE(made.ok()) << made.why;
  ASSERT_TRUE(file->append("key").ok());
  ASSERT_TRUE(file->close().ok());
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("secret.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(::symlink(dir.file("target.txt").c_str(), dir.file("link.txt").c_str()), 0);
  std::unique_ptr<WritableFile> through;
  EXPECT_FALSE(systemFileEnv().createOwnerOnly(dir.file("link.txt"), through).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.file("target.txt")));
  // A file replaced owner-only is owner-only in its place.
  dir.write("kept.txt", "old");
  ASSERT_TRUE(replaceFile(systemFileEnv(), dir.file("kept.txt"), pieces({"new"}), true).ok());
  ASSERT_EQ(::stat(dir.file("kept.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(KeepAside, CopiesTheFileUnderANewNameEachTime) {
  TempDir dir;
  dir.write("points.txt", "broken");
  std::string first, second;
  ASSERT_TRUE(keepAside(systemFileEnv(), dir.file("points.txt"), first).ok());
  ASSERT_TRUE(keepAside(systemFileEnv(), dir.file("points.txt"), second).ok());
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(points\.txt\.unreadable-\d{8}-\d{6})")))
      << first;
  EXPECT_NE(first, second);
  EXPECT_EQ(dir.read(first), "broken");
  EXPECT_EQ(dir.read(second), "broken");
  EXPECT_EQ(dir.read("points.txt"), "broken");
}

TEST(KeepAside, AFailedCopyLeavesNothingHalfWritten) {
  for (Step step : {Step::read, Step::create, Step::append, Step::sync, Step::close}) {
    SCOPED_TRACE(static_cast<int>(step));
    TempDir dir;
    dir.write("points.txt", "broken");
    FailingFileEnv env;
    env.failAt = step;
    std::string copy;
    FileStatus status = keepAside(env, dir.file("points.txt"), copy);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.why, env.reason);
    EXPECT_EQ(dir.fileNames(), std::vector<std::string>{"points.txt"});
    EXPECT_EQ(dir.read("points.txt"), "broken");
  }
}

}  // namespace
}  // namespace sk
