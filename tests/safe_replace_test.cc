// How the target file fares when it is rewritten: what it keeps (permissions, owner, links), and
// that a failure or a request to stop at any point of the rewrite leaves it as it was, with no
// new file left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "test_support.h"

namespace firstline::test {
namespace {

const std::string kPerl = "#!/usr/local/bin/perl";
const std::string kNewLine = "#!/usr/bin/perl";
const std::string kScript = "#!/usr/local/bin/perl\nprint 1;\n";
// Both lines end in CRLF although kScript has LF, so a comparison with this also covers the line
// that is not replaced: "print 1;\n" becomes "print 1;\r\n".
const std::string kRewritten = "#!/usr/bin/perl\r\nprint 1;\r\n";
const std::string kWriteFailed = "ファイルに書き込めませんでした。\r\n";

std::string UnderTest() {
  const char* path = std::getenv("FIRSTLINE_UNDER_TEST");
  return path != nullptr ? path : "firstline";
}

// Runs the tool on `name` in `directory` with all three arguments.
ProcessResult RunTool(const std::string& directory, const std::string& name,
                      std::function<void()> in_child = nullptr) {
  ProcessSpec spec;
  spec.argv = {UnderTest(), kPerl, kNewLine, name};
  spec.directory = directory;
  spec.environment = {"LC_ALL=C.UTF-8"};
  spec.in_child = std::move(in_child);
  return RunProcess(spec);
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  // lstat describes a link itself, which the symbolic link test needs to see that it is still a
  // link. A failed call is reported without ending the test, and the zeroed struct is returned.
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

bool IsRoot() { return geteuid() == 0; }

// Runs the child as the unprivileged user "nobody".
void BecomeNobody() {
  // The group goes first, because after setuid the process no longer has the right to change it.
  // _exit ends the forked child at once, without running the test program's exit handlers.
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
}

TEST(SafeReplaceTest, PermissionsIncludingSetIdBitsAreKept) {
  for (mode_t mode : {0644, 0600, 0755, 04755, 02750, 0664}) {
    ScopedTempDir directory;
    std::string path = directory.Join("script.pl");
    WriteFileBytes(path, kScript);
    // Set after the content is written, since chmod is not cut by the umask and a later write
    // could clear the set-ID bits.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ProcessResult result = RunTool(directory.path(), "script.pl");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(ReadFileBytes(path), kRewritten);
    EXPECT_EQ(StatOf(path).st_mode & 07777, mode) << std::oct << mode;
  }
}

TEST(SafeReplaceTest, OwnerAndGroupAreKept) {
  if (!IsRoot()) GTEST_SKIP() << "giving a file to another user needs root";
  ScopedTempDir directory;
  std::string path = directory.Join("script.pl");
  WriteFileBytes(path, kScript);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  RunTool(directory.path(), "script.pl");
  EXPECT_EQ(ReadFileBytes(path), kRewritten);
  EXPECT_EQ(StatOf(path).st_uid, 65534u);
  EXPECT_EQ(StatOf(path).st_gid, 65534u);
}

TEST(SafeReplaceTest, SymbolicLinkStaysALinkAndItsFileIsRewritten) {
  ScopedTempDir directory;
  ASSERT_EQ(mkdir(directory.Join("real").c_str(), 0755), 0);
  WriteFileBytes(directory.Join("real/script.pl"), kScript);
  ASSERT_EQ(symlink("real/script.pl", directory.Join("link.pl").c_str()), 0);
  ASSERT_EQ(symlink("link.pl", directory.Join("chain.pl").c_str()), 0);
  RunTool(directory.path(), "chain.pl");
  EXPECT_TRUE(S_ISLNK(StatOf(directory.Join("chain.pl")).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(directory.Join("link.pl")).st_mode));
  EXPECT_EQ(ReadFileBytes(directory.Join("real/script.pl")), kRewritten);
  // A leftover made next to the file itself would show here, not beside the links.
  EXPECT_EQ(ListDirectory(directory.Join("real")), std::vector<std::string>{"script.pl"});
}

TEST(SafeReplaceTest, HardLinkedFileIsRewrittenForEveryName) {
  ScopedTempDir directory;
  std::string path = directory.Join("script.pl");
  WriteFileBytes(path, kScript);
  ASSERT_EQ(link(path.c_str(), directory.Join("other.pl").c_str()), 0);
  // Both names lead to this inode. Renaming a new file over script.pl would leave other.pl with
  // the old content, so an unchanged number shows that the content was written into the existing
  // file.
  ino_t inode = StatOf(path).st_ino;
  RunTool(directory.path(), "script.pl");
  EXPECT_EQ(ReadFileBytes(path), kRewritten);
  EXPECT_EQ(ReadFileBytes(directory.Join("other.pl")), kRewritten);
  EXPECT_EQ(StatOf(path).st_ino, inode);
  EXPECT_EQ(ListDirectory(directory.path()), (std::vector<std::string>{"other.pl", "script.pl"}));
}

TEST(SafeReplaceTest, GroupTheUserCannotGiveIsKeptByRewritingInPlace) {
  if (!IsRoot()) GTEST_SKIP() << "setting up another user's file needs root";
  ScopedTempDir directory;
  std::string path = directory.Join("script.pl");
  WriteFileBytes(path, kScript);
  // nobody owns the file and the directory, but the file's group is root's.
  ASSERT_EQ(chown(directory.path().c_str(), 65534, 65534), 0);
  // The user nobody could add a file here, but giving it group 0 takes root or membership of that
  // group. The unchanged inode below shows that no new file took the name.
  ASSERT_EQ(chown(path.c_str(), 65534, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  ino_t inode = StatOf(path).st_ino;
  ProcessResult result = RunTool(directory.path(), "script.pl", BecomeNobody);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(ReadFileBytes(path), kRewritten);
  EXPECT_EQ(StatOf(path).st_gid, 0u);
  EXPECT_EQ(StatOf(path).st_ino, inode);
  EXPECT_EQ(ListDirectory(directory.path()), std::vector<std::string>{"script.pl"});
}

TEST(SafeReplaceTest, DirectoryWithoutRoomForANewFileGetsTheFileRewrittenInPlace) {
  if (!IsRoot()) GTEST_SKIP() << "setting up another user's file needs root";
  ScopedTempDir directory;
  std::string path = directory.Join("script.pl");
  WriteFileBytes(path, kScript);
  // The user nobody can write the file it now owns, while root's 0755 directory lets it only list
  // and enter, so no new file can be created beside the target.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);  // Only root may add files here.
  std::vector<std::string> scratch_before = ListDirectory("/tmp");
  ProcessResult result = RunTool(directory.path(), "script.pl", BecomeNobody);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(ReadFileBytes(path), kRewritten);
  EXPECT_EQ(ListDirectory(directory.path()), std::vector<std::string>{"script.pl"});
  std::vector<std::string> scratch_after = ListDirectory("/tmp");
  for (const std::string& name : scratch_after) {
    // rfind with position 0 can match only at the start, so this tests for a prefix. Other names
    // in /tmp are passed over, since other programs may use it at the same time.
    EXPECT_EQ(name.rfind(".script.pl.", 0), std::string::npos) << "left in /tmp: " << name;
  }
}

TEST(SafeReplaceTest, FileTheUserMayNotWriteIsRefused) {
  if (!IsRoot()) GTEST_SKIP() << "setting up another user's file needs root";
  ScopedTempDir directory;
  // As owner of the directory, the user nobody could rename a new file over the target without
  // write permission on it. The refusal therefore has to come from the permissions of the file
  // itself.
  ASSERT_EQ(chown(directory.path().c_str(), 65534, 65534), 0);
  std::string path = directory.Join("script.pl");
  WriteFileBytes(path, kScript);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);  // root's file, readable by nobody.
  ProcessResult result = RunTool(directory.path(), "script.pl", BecomeNobody);
  EXPECT_EQ(result.output, kWriteFailed);
  EXPECT_EQ(ReadFileBytes(path), kScript);
  EXPECT_EQ(ListDirectory(directory.path()), std::vector<std::string>{"script.pl"});
}

}  // namespace
}  // namespace firstline::test
