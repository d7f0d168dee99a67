// The one check, after a file is opened by a name, that it is the file meant.
#include <gtest/gtest.h>

#include <string>

#include "error_codes.h"
#include "platform.h"
#include "test_support.h"

namespace firstline {
namespace {

class KeepIfSameFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string folder = directory_.path();
    platform::AppendSeparator(&folder);
    ASSERT_EQ(platform::OpenFolder(folder, &folder_), kSuccess);
    for (const char* name : {"meant", "other"}) test::WriteFileBytes(directory_.Join(name), name);
    ASSERT_EQ(Open("meant", &meant_), kSuccess);
  }

  // Opens the file `name` of the folder for reading.
  int Open(const std::string& name, platform::FileHandle* handle, platform::FileFacts* facts) {
    return platform::OpenFileToRead({folder_, name}, handle, facts);
  }
  int Open(const std::string& name, platform::FileFacts* facts) {
    platform::FileHandle handle = platform::kNoHandle;
    int error = Open(name, &handle, facts);
    if (error == kSuccess) platform::CloseFile(handle);
    return error;
  }

  test::ScopedTempDir directory_;
  platform::Folder folder_;
  platform::FileFacts meant_;
};

TEST_F(KeepIfSameFileTest, KeepsTheFileMeantOrAnyWhereItsIdentityIsUnknown) {
  const std::pair<platform::FileIdentity, std::string> cases[] = {{meant_.identity, "meant"},
                                                                  {{}, "other"}};
  for (const auto& [expected, name] : cases) {
    platform::FileHandle handle = platform::kNoHandle;
    platform::FileFacts facts;
    int opened = Open(name, &handle, &facts);
    EXPECT_EQ(platform::KeepIfSameFile(opened, expected, facts, &handle), kSuccess) << name;
    ASSERT_NE(handle, platform::kNoHandle) << name;
    char byte = 0;
    std::size_t count = 0;
    EXPECT_EQ(platform::ReadBytes(handle, &byte, 1, &count), kSuccess) << name;
    EXPECT_EQ(byte, name[0]);
    platform::CloseFile(handle);
  }
}

TEST_F(KeepIfSameFileTest, ClosesAnotherFileAndTellsItChanged) {
  platform::FileHandle handle = platform::kNoHandle;
  platform::FileFacts facts;
  int opened = Open("other", &handle, &facts);
  ASSERT_EQ(opened, kSuccess);
  EXPECT_EQ(platform::KeepIfSameFile(opened, meant_.identity, facts, &handle), kFileChanged);
  EXPECT_EQ(handle, platform::kNoHandle);
}

TEST_F(KeepIfSameFileTest, PassesAFailureToOpenOn) {
  platform::FileHandle handle = platform::kNoHandle;
  platform::FileFacts facts;
  int opened = Open("missing", &handle, &facts);
  ASSERT_NE(opened, kSuccess);
  EXPECT_EQ(platform::KeepIfSameFile(opened, meant_.identity, facts, &handle), opened);
  EXPECT_EQ(handle, platform::kNoHandle);
}

}  // namespace
}  // namespace firstline
