// The one check, after a file is opened by a name, that it is the file meant.
#include <gtest/gtest.h>

#include <string>

#include "error_codes.h"
#include "platform.h"
#include "test_support.h"

namespace firstline {
namespace {

// What is left of opening a file of the folder and keeping it as KeepIfSameFile says: the code,
// and the first byte of the file that stays open, or 0 where none does.
struct Kept {
  int error;
  char first_byte;
  bool operator==(const Kept&) const = default;
};

void PrintTo(const Kept& kept, std::ostream* out) {
  *out << "{" << kept.error << ", '" << kept.first_byte << "'}";
}

class KeepIfSameFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string folder = directory_.path();
    platform::AppendSeparator(&folder);
    ASSERT_EQ(platform::OpenFolder(folder, &folder_), kSuccess);
    for (const char* name : {"meant", "other"}) test::WriteFileBytes(directory_.Join(name), name);
    platform::FileHandle handle = platform::kNoHandle;
    ASSERT_EQ(platform::OpenFileToRead({folder_, "meant"}, &handle, &meant_), kSuccess);
    platform::CloseFile(handle);
  }

  // Opens `name` for reading and keeps it where it is the file `expected` names.
  Kept OpenKeeping(const std::string& name, const platform::FileIdentity& expected) {
    platform::FileHandle handle = platform::kNoHandle;
    platform::FileFacts facts;
    int opened = platform::OpenFileToRead({folder_, name}, &handle, &facts);
    Kept kept{platform::KeepIfSameFile(opened, expected, facts, &handle), 0};
    std::size_t count = 0;
    if (handle != platform::kNoHandle) {
      EXPECT_EQ(platform::ReadBytes(handle, &kept.first_byte, 1, &count), kSuccess);
      platform::CloseFile(handle);
    }
    return kept;
  }

  test::ScopedTempDir directory_;
  platform::Folder folder_;
  platform::FileFacts meant_;
};

TEST_F(KeepIfSameFileTest, KeepsOnlyTheFileMeantOrAnyWhoseIdentityIsUnknown) {
  const platform::FileIdentity unknown;
  EXPECT_EQ(OpenKeeping("meant", meant_.identity), (Kept{kSuccess, 'm'}));
  EXPECT_EQ(OpenKeeping("other", unknown), (Kept{kSuccess, 'o'}));
  // Another file is closed again.
  EXPECT_EQ(OpenKeeping("other", meant_.identity), (Kept{kFileChanged, 0}));
  // A failure to open is passed on as it is.
  EXPECT_EQ(OpenKeeping("missing", meant_.identity), (Kept{kFileNotFound, 0}));
}

}  // namespace
}  // namespace firstline
