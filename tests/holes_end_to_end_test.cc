// End-to-end cases of a file with holes: its new content keeps them, whether the new file takes
// the file's name or the content is copied into the file itself (a second name), on the test
// folder's file system and on one in memory, and reads byte for byte as it should, also where
// the new content has a hole over the old content's data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace firstline::test {
namespace {

// The file: a matching script at its start, a block of data in its middle and a line end at its
// end, holes elsewhere.
constexpr off_t kFileSize = off_t{64} << 20;
constexpr off_t kDataAt = off_t{32} << 20;
const std::string kData(4096, 'x');

// Less than this taken on the disk counts as the holes kept: three blocks of data, with room to
// spare for what a file system adds.
constexpr off_t kMostTaken = off_t{1} << 20;

void WriteSparseScript(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(pwrite(fd, kScript.data(), kScript.size(), 0), static_cast<ssize_t>(kScript.size()));
  EXPECT_EQ(pwrite(fd, kData.data(), kData.size(), kDataAt), static_cast<ssize_t>(kData.size()));
  EXPECT_EQ(pwrite(fd, "\n", 1, kFileSize - 1), 1);
  close(fd);
}

// The content the script holds with `first_line` for its first line.
std::string SparseContent(const std::string& first_line) {
  std::string content(static_cast<std::size_t>(kFileSize), '\0');
  content.replace(0, kScript.size(), kScript);
  content.replace(static_cast<std::size_t>(kDataAt), kData.size(), kData);
  content.back() = '\n';
  return content.replace(0, kPerl.size(), first_line);
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

off_t TakenOnDisk(const std::string& path) { return StatOf(path).st_blocks * 512; }

struct HolesCase {
  const char* name;
  bool linked;  // A second name: the content is copied into the file itself.
  std::string replacement;
};

const HolesCase kHolesCases[] = {
    {"Exchanged", false, kNewLine},
    {"CopiedInPlace", true, kNewLine},
    // The new content's data lies a block after the old one's, which a hole takes the place of.
    {"ExchangedBlockLonger", false, kPerl + std::string(4096, ' ')},
    {"CopiedInPlaceBlockLonger", true, kPerl + std::string(4096, ' ')},
    {"CopiedInPlaceShorter", true, "#!/bin/perl"},
};

// Rewrites the sparse script in `directory` as `holes` asks, and checks it.
void ExpectHolesKept(const std::string& directory, const HolesCase& holes) {
  SCOPED_TRACE(holes.name);
  std::string path = directory + "/script.pl";
  std::string other = directory + "/other.pl";
  WriteSparseScript(path);
  if (holes.linked) ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  ASSERT_LT(TakenOnDisk(path), kMostTaken) << "the file system keeps no holes";
  ProcessOptions options = ToolOptions(directory, "script.pl");
  options.argv[2] = holes.replacement;
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_TRUE(SameBytes(ReadFileBytes(path), SparseContent(holes.replacement)));
  EXPECT_LT(TakenOnDisk(path), kMostTaken);
  if (holes.linked) EXPECT_EQ(StatOf(other).st_ino, StatOf(path).st_ino);
  unlink(other.c_str());
  EXPECT_EQ(ListDirectory(directory), std::vector<std::string>{"script.pl"});
  unlink(path.c_str());
}

TEST(HolesEndToEndTest, SparseFileStaysSparseOnEitherPath) {
  if (IsWindowsBuild()) GTEST_SKIP() << "holes are kept by the POSIX builds";
  ScopedTempDir directory;
  for (const HolesCase& holes : kHolesCases) ExpectHolesKept(directory.path(), holes);
}

TEST(HolesEndToEndTest, SparseFileStaysSparseInMemory) {
  if (IsWindowsBuild()) GTEST_SKIP() << "holes are kept by the POSIX builds";
  ScopedTempDir directory;
  if (mount("firstline-test", directory.path().c_str(), "tmpfs", 0, "size=256m") != 0) {
    GTEST_SKIP() << "no file system can be mounted here";
  }
  struct Unmount {
    const std::string& path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{directory.path()};
  for (const HolesCase& holes : kHolesCases) ExpectHolesKept(directory.path(), holes);
}

}  // namespace
}  // namespace firstline::test
