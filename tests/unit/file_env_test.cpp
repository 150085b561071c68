#include "store/file_env.h"

#include <gtest/gtest.h>
#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <stdexcept>

#include "store/safe_write.h"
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

// The id of a child process that has ended and been waited for.
long endedChild() {
#ifdef _WIN32
  wchar_t command[] = L"cmd.exe /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &child))
    return -1;
  ::WaitForSingleObject(child.hProcess, INFINITE);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);  // the last handle: the id is free again
  return static_cast<long>(child.dwProcessId);
#else
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(0);
  int status = 0;
  return ::waitpid(child, &status, 0) == child ? static_cast<long>(child) : -1;
#endif
}

TEST(SystemFileEnv, TellsLiveProcessesFromGoneOnes) {
  FileEnv& env = systemFileEnv();
  EXPECT_TRUE(env.processAlive(env.processId()));
  const long child = endedChild();
  ASSERT_GT(child, 0);
  EXPECT_FALSE(env.processAlive(child));
}

// Paths are UTF-8 on every system: a folder under a user name with an umlaut holds the files under
// the names given, and a rename replaces a file that is there.
TEST(SystemFileEnv, NamesInUtf8AndRenameOverAnExistingFile) {
  TempDir dir;
  FileEnv& env = systemFileEnv();
  const std::string folder = dir.file("J\xC3\xBCrgen stream");
  fs::create_directory(fs::u8path(folder));
  const std::string temporary = folder + "/p\xC3\xBCnkte.tmp";
  const std::string target = folder + "/points.txt";
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(env.createNew(target, file).ok());
  ASSERT_TRUE(file->append("old").ok());
  ASSERT_TRUE(file->close().ok());
  ASSERT_TRUE(env.createNew(temporary, file).ok());
  ASSERT_TRUE(file->append("new ").ok());
  ASSERT_TRUE(file->append("content").ok());
  ASSERT_TRUE(file->sync().ok());
  ASSERT_TRUE(file->close().ok());
  std::vector<std::string> names = env.children(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"points.txt", "p\xC3\xBCnkte.tmp"}));

  FileStatus renamed = env.rename(temporary, target);
  ASSERT_TRUE(renamed.ok()) << renamed.why;
  std::string content;
  ASSERT_TRUE(env.readWhole(target, content).ok());
  EXPECT_EQ(content, "new content");
  EXPECT_EQ(env.children(folder), std::vector<std::string>{"points.txt"});
  EXPECT_TRUE(env.syncFolder(folder).ok());
  EXPECT_TRUE(env.remove(target).ok());
  EXPECT_EQ(env.remove(target).code, FileStatus::Code::notFound);
}

#ifdef _WIN32
// The accounts a file's access list grants anything to, as SID strings ("S-1-5-…").
std::vector<std::string> grantees(const std::string& file) {
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring path = fs::path(file).wstring();
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS)
    throw std::runtime_error("no security information for " + file);
  std::vector<std::string> sids;
  ACL_SIZE_INFORMATION size{};
  if (access != nullptr && ::GetAclInformation(access, &size, sizeof size, AclSizeInformation)) {
    for (DWORD i = 0; i < size.AceCount; ++i) {
      void* entry = nullptr;
      if (!::GetAce(access, i, &entry)) continue;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      char* text = nullptr;
      if (::ConvertSidToStringSidA(reinterpret_cast<PSID>(&allowed->SidStart), &text)) {
        sids.emplace_back(text);
        ::LocalFree(text);
      }
    }
  }
  ::LocalFree(descriptor);
  return sids;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    throw std::runtime_error("no process token");
  std::vector<unsigned char> user(256);
  DWORD length = 0;
  const bool known = ::GetTokenInformation(token, TokenUser, user.data(),
                                           static_cast<DWORD>(user.size()), &length);
  ::CloseHandle(token);
  char* text = nullptr;
  if (!known ||
      !::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
    throw std::runtime_error("no user SID");
  std::string sid = text;
  ::LocalFree(text);
  return sid;
}

// Owner-only on Windows: the file's access list grants the user running the bot (not the file's
// owner, which is the Administrators group for an elevated process) and inherits nothing from the
// folder. Wine keeps a file's access as Unix mode bits and reports the system account beside the
// owner for every file, so that account is allowed too; an ordinary file beside it must show
// someone else (Everyone under Wine, Administrators or Users on Windows), or the check shows
// nothing.
TEST(SystemFileEnv, AnOwnerOnlyFileGrantsOnlyItsOwner) {
  TempDir dir;
  std::unique_ptr<WritableFile> file;
  FileStatus made = systemFileEnv().createOwnerOnly(dir.file("secret.txt"), file);
  ASSERT_TRUE(made.ok()) << made.why;
  ASSERT_TRUE(file->close().ok());
  made = systemFileEnv().createNew(dir.file("plain.txt"), file);
  ASSERT_TRUE(made.ok()) << made.why;
  ASSERT_TRUE(file->close().ok());

  const std::string user = currentUserSid();
  const std::string systemAccount = "S-1-5-18";
  const auto isOwnerOrSystem = [&](const std::string& sid) {
    return sid == user || sid == systemAccount;
  };
  const std::vector<std::string> secret = grantees(dir.file("secret.txt"));
  EXPECT_NE(std::find(secret.begin(), secret.end(), user), secret.end());
  EXPECT_TRUE(std::all_of(secret.begin(), secret.end(), isOwnerOrSystem))
      << ::testing::PrintToString(secret);
  const std::vector<std::string> plain = grantees(dir.file("plain.txt"));
  EXPECT_FALSE(std::all_of(plain.begin(), plain.end(), isOwnerOrSystem))
      << ::testing::PrintToString(plain);
}
#endif

TEST(SystemFileEnv, ReadingTellsAMissingFileFromOneThatCannotBeRead) {
  TempDir dir;
  dir.write("f.txt", "content");
  fs::create_directory(dir.path() / "folder");
#ifndef _WIN32  // links need a privilege on Windows
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
#endif
  struct Case {
    std::string name;
    FileStatus::Code code;
  } cases[] = {
      {"f.txt", FileStatus::Code::ok},
      {"missing.txt", FileStatus::Code::notFound},
      {"missing-folder/f.txt", FileStatus::Code::notFound},
      {"folder", FileStatus::Code::failed},
#ifndef _WIN32
      {"dangling", FileStatus::Code::failed},
#endif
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
    std::string pieces;
    FileStatus inPieces = systemFileEnv().readInPieces(
        dir.file(c.name), [&pieces](std::string_view piece) { pieces.append(piece); });
    EXPECT_EQ(inPieces.code, c.code) << inPieces.why;
    EXPECT_EQ(pieces, content);
  }
}

#ifndef _WIN32
// A named pipe put in a state file's place is refused at once: a read would wait for a writer
// that never comes, and the bot with it.
TEST(SystemFileEnv, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string pipe = dir.file("points.txt");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] {
    std::string content;
    return systemFileEnv().readWhole(pipe, content);
  });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Lets the blocked open and read finish, so the test can end.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    read.wait();
    FAIL() << "reading a named pipe waited for a writer";
  }
  const FileStatus status = read.get();
  EXPECT_EQ(status.code, FileStatus::Code::failed);
  EXPECT_EQ(status.why, "not a regular file");
}
#endif

TEST(SystemFileEnv, IdentityChangesWithAReplacementOrAnEdit) {
  TempDir dir;
  dir.write("f.txt", "content");
  FileIdentity first;
  ASSERT_TRUE(systemFileEnv().identify(dir.file("f.txt"), first).ok());
  FileIdentity again;
  ASSERT_TRUE(systemFileEnv().identify(dir.file("f.txt"), again).ok());
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.size, 7u);
  ASSERT_TRUE(replaceFile(systemFileEnv(), dir.file("f.txt"), pieces({"content"})).ok());
  FileIdentity replaced;
  ASSERT_TRUE(systemFileEnv().identify(dir.file("f.txt"), replaced).ok());
  EXPECT_NE(first, replaced);  // the same size and maybe time, another file
  FileIdentity missing;
  EXPECT_EQ(systemFileEnv().identify(dir.file("gone.txt"), missing).code,
            FileStatus::Code::notFound);
}

// A file bigger than one piece comes whole and in order, in pieces of bounded size.
TEST(SystemFileEnv, ReadingInPiecesHandsOverTheWholeContentInOrder) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 60000; ++i) big += std::to_string(i) + (i % 7 == 0 ? "\r\n" : ",");
  big += std::string("\0\xFF end", 6);
  dir.write("big.txt", big);
  std::string joined;
  std::size_t pieces = 0, largest = 0;
  ASSERT_TRUE(systemFileEnv()
                  .readInPieces(dir.file("big.txt"),
                                [&](std::string_view piece) {
                                  joined.append(piece);
                                  ++pieces;
                                  largest = std::max(largest, piece.size());
                                })
                  .ok());
  EXPECT_EQ(joined, big);
  EXPECT_GT(pieces, 1u);
  EXPECT_LE(largest, 65536u);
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

#ifndef _WIN32  // mode bits; the Windows access list is checked above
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
#endif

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
  std::string edited;
  ASSERT_TRUE(keepAside(systemFileEnv(), dir.file("points.txt"), edited, "edited").ok());
  EXPECT_TRUE(std::regex_match(edited, std::regex(R"(points\.txt\.edited-\d{8}-\d{6})"))) << edited;
  EXPECT_EQ(dir.read(edited), "broken");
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
