// End-to-end cases on file systems mounted for the test: a read-only mount, whose file is refused
// before anything is written, and overlayfs, whose lower layer's file is copied up when it is
// opened for writing. A machine that cannot mount them (no root, no overlay) skips them and says
// why.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace firstline::test {
namespace {

// A file system mounted at a directory for as long as it lives.
class ScopedMount {
 public:
  // Mounts `source` of `type` with `flags` and `data` at `target`; `*why` tells a failure.
  ScopedMount(const std::string& source, const std::string& target, const char* type,
              unsigned long flags, const std::string& data, std::string* why)
      : target_(target) {
    mounted_ = mount(source.c_str(), target.c_str(), type, flags,
                     data.empty() ? nullptr : data.c_str()) == 0;
    if (!mounted_) *why = std::string("cannot mount here: ") + std::strerror(errno);
  }
  ~ScopedMount() {
    if (mounted_) umount(target_.c_str());
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

// Makes the directory `path`, which the test's directory holds.
void MakeDirectory(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// A file of 50 MiB whose first line matches: one the tool takes room for before writing it.
std::string LargeScript() { return kPerl + "\n" + std::string(std::size_t{50} << 20, 'x') + "\n"; }

// A file on a read-only bind mount is refused with its own message, and before any new file is
// made: none beside it, none in the directory for temporary files (watched while the tool runs).
TEST(MountedEndToEndTest, ReadOnlyMountIsFoundBeforeAnythingIsWritten) {
  ScopedTempDir directory;
  std::string files = directory.Join("files");
  std::string mounted = directory.Join("mounted");
  std::string temporary = directory.Join("tmp");
  for (const std::string& path : {files, mounted, temporary}) MakeDirectory(path);
  const std::string script = LargeScript();
  WriteFileBytes(files + "/script.pl", script);
  std::string why;
  ScopedMount bind(files, mounted, nullptr, MS_BIND, "", &why);
  if (!bind.mounted()) GTEST_SKIP() << why;
  ASSERT_EQ(mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, temporary.c_str(), IN_CREATE), 0);
  ProcessOptions options = ToolOptions(mounted, "script.pl");
  options.environment.push_back("TMPDIR=" + temporary);
  ProcessResult result = RunProcess(options);
  char event[sizeof(inotify_event) + 256];
  EXPECT_LT(read(watch, event, sizeof event), 0) << "a file was made for the new content";
  close(watch);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, TextLine(kReadOnlyFileSystemMessage));
  EXPECT_TRUE(SameBytes(ReadFileBytes(mounted + "/script.pl"), script));
  EXPECT_EQ(ListDirectory(files), std::vector<std::string>{"script.pl"});
}

// A file only in overlayfs's lower layer, with a second name there, is copied up when the tool
// opens it to rewrite it in place: that copy is the file read, and it is rewritten without a
// message. The copy breaks the link, and the other name keeps the old content, unless the index
// keeps the two names one file.
TEST(MountedEndToEndTest, OverlayLowerFileWithAnotherNameIsRewrittenInPlace) {
  // Without them the file system's type is not known, and the copy counts as another file.
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls;
  struct Case {
    const char* options;
    std::string other_name_holds;
  };
  const Case cases[] = {
      {"index=off", kScript},
      {"index=on", kRewritten},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.options);
    ScopedTempDir directory;
    std::string lower = directory.Join("lower");
    std::string upper = directory.Join("upper");
    std::string work = directory.Join("work");
    std::string merged = directory.Join("merged");
    for (const std::string& path : {lower, upper, work, merged}) MakeDirectory(path);
    WriteFileBytes(lower + "/script.pl", kScript);
    ASSERT_EQ(link((lower + "/script.pl").c_str(), (lower + "/other.pl").c_str()), 0);
    std::string why;
    ScopedMount overlay(
        "overlay", merged, "overlay", 0,
        "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work + "," + test_case.options,
        &why);
    if (!overlay.mounted()) {
      std::cout << "[ SKIPPED  ] " << test_case.options << ": " << why << "\n";
      continue;
    }
    ProcessResult result = RunProcess(ToolOptions(merged, "script.pl"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(ReadFileBytes(merged + "/script.pl"), kRewritten);
    EXPECT_EQ(ReadFileBytes(merged + "/other.pl"), test_case.other_name_holds);
    EXPECT_EQ(ListDirectory(merged), (std::vector<std::string>{"other.pl", "script.pl"}));
  }
}

}  // namespace
}  // namespace firstline::test
