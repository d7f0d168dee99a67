// The replace transaction against a name that is given to another file while it runs: the other
// file is never written, and the file that was read is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "error_codes.h"
#include "safe_replace.h"
#include "test_support.h"

namespace firstline {
namespace {

const std::string kOld = "#!/usr/local/bin/perl\n";
const std::string kOther = "#!/usr/local/bin/perl\nother\n";

class SafeReplaceTest : public testing::Test {
 protected:
  SafeReplaceTest() {
    test::WriteFileBytes(path_, kOld);
    test::WriteFileBytes(other_, kOther);
  }

  // The facts of the file at `path_` as a run that read it holds them.
  platform::FileFacts FactsOfTarget() {
    int fd = open(path_.c_str(), O_RDONLY);
    platform::FileFacts facts;
    EXPECT_EQ(platform::QueryFile(fd, &facts), kSuccess);
    close(fd);
    return facts;
  }

  // Starts a replacement of `path_` and writes new content into it.
  void BeginAndWrite(SafeReplace& replacement, const platform::FileFacts& facts) {
    ASSERT_EQ(replacement.Begin(path_, facts), kSuccess);
    ASSERT_EQ(platform::WriteBytes(replacement.output(), "new\r\n", 5), kSuccess);
  }

  test::ScopedTempDir directory_;
  std::string path_ = directory_.Join("script.pl");
  std::string other_ = directory_.Join("other.pl");
};

TEST_F(SafeReplaceTest, BeginRefusesAnotherFileUnderTheName) {
  platform::FileFacts facts = FactsOfTarget();
  ASSERT_EQ(unlink(path_.c_str()), 0);
  ASSERT_EQ(symlink(other_.c_str(), path_.c_str()), 0);
  SafeReplace replacement;
  EXPECT_EQ(replacement.Begin(path_, facts), kFileChanged);
  EXPECT_EQ(test::ReadFileBytes(other_), kOther);
  EXPECT_EQ(test::ListDirectory(directory_.path()),
            (std::vector<std::string>{"other.pl", "script.pl"}));
}

TEST_F(SafeReplaceTest, CommitGivesTheNameBackToAnotherFileThatTookIt) {
  // Without a second name the names are exchanged; with one, the content is copied in place.
  for (bool hard_linked : {false, true}) {
    SCOPED_TRACE(hard_linked ? "copied in place" : "exchanged");
    test::WriteFileBytes(path_, kOld);
    test::WriteFileBytes(other_, kOther);
    std::string kept = directory_.Join("kept.pl");
    if (hard_linked) {
      ASSERT_EQ(link(path_.c_str(), kept.c_str()), 0);
    }
    SafeReplace replacement;
    BeginAndWrite(replacement, FactsOfTarget());
    ASSERT_EQ(std::rename(other_.c_str(), path_.c_str()), 0);
    EXPECT_EQ(replacement.Commit(), kFileChanged);
    EXPECT_EQ(test::ReadFileBytes(path_), kOther);
    std::vector<std::string> names = {"script.pl"};
    if (hard_linked) {
      EXPECT_EQ(test::ReadFileBytes(kept), kOld);
      names.insert(names.begin(), "kept.pl");
    }
    EXPECT_EQ(test::ListDirectory(directory_.path()), names);
    unlink(kept.c_str());
  }
}

TEST_F(SafeReplaceTest, DroppedUncommittedLeavesTheFileAndNoNewOne) {
  platform::FileFacts facts = FactsOfTarget();
  {
    SafeReplace replacement;
    BeginAndWrite(replacement, facts);
  }
  EXPECT_EQ(test::ReadFileBytes(path_), kOld);
  EXPECT_EQ(test::ListDirectory(directory_.path()),
            (std::vector<std::string>{"other.pl", "script.pl"}));
}

}  // namespace
}  // namespace firstline
