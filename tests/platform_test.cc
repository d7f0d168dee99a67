// The POSIX platform layer where the modules' tests do not reach it: a file's identity, which
// keeps a name given to another file between the look and the open from changing what is read
// or replaced.
#include "platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace firstline::platform {
namespace {

class FileIdentityTest : public testing::Test {
 protected:
  FileIdentityTest() {
    test::WriteFileBytes(path_, "#!/usr/local/bin/perl\n");
    test::WriteFileBytes(other_, "#!/usr/local/bin/perl\nother\n");
  }

  // Gives the name to the other file, as a symbolic link to it.
  void SwapInLinkToOther() {
    ASSERT_EQ(unlink(path_.c_str()), 0);
    ASSERT_EQ(symlink(other_.c_str(), path_.c_str()), 0);
  }

  test::ScopedTempDir directory_;
  std::string path_ = directory_.Join("script.pl");
  std::string other_ = directory_.Join("other.pl");
};

TEST_F(FileIdentityTest, OpenRefusesAnotherFileUnderTheName) {
  FileIdentity identity;
  ASSERT_TRUE(IsExistingFile(path_, &identity));
  FileHandle handle = kNoHandle;
  ASSERT_EQ(OpenFileToRead(path_, &identity, &handle), 0);
  EXPECT_EQ(CloseFileHandle(handle), 0);
  SwapInLinkToOther();
  EXPECT_EQ(OpenFileToRead(path_, &identity, &handle), kErrorFileChanged);
  EXPECT_EQ(OpenFileToRead(path_, nullptr, &handle), 0);  // Without an identity, any file.
  EXPECT_EQ(CloseFileHandle(handle), 0);
}

TEST_F(FileIdentityTest, ReplacementRefusesAnotherFileUnderTheName) {
  FileIdentity identity;
  ASSERT_TRUE(IsExistingFile(path_, &identity));
  SwapInLinkToOther();
  ReplacementPtr replacement;
  EXPECT_EQ(BeginReplace(path_, identity, &replacement), kErrorFileChanged);
  EXPECT_EQ(replacement, nullptr);
  EXPECT_EQ(test::ListDirectory(directory_.path()),
            (std::vector<std::string>{"other.pl", "script.pl"}));
}

TEST_F(FileIdentityTest, CommitRefusesANameGivenToAnotherFileMeanwhile) {
  FileIdentity identity;
  ASSERT_TRUE(IsExistingFile(path_, &identity));
  ReplacementPtr replacement;
  ASSERT_EQ(BeginReplace(path_, identity, &replacement), 0);
  ASSERT_EQ(WriteBytes(ReplacementOutput(*replacement), "new\r\n", 5), 0);
  ASSERT_EQ(rename(other_.c_str(), path_.c_str()), 0);
  EXPECT_EQ(CommitReplace(replacement.get()), kErrorFileChanged);
  EXPECT_EQ(test::ReadFileBytes(path_), "#!/usr/local/bin/perl\nother\n");
  EXPECT_EQ(test::ListDirectory(directory_.path()), std::vector<std::string>{"script.pl"});
}

}  // namespace
}  // namespace firstline::platform
