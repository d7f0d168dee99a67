// A run over many files needs no more than a run over each of them alone: it holds no more files
// open than the process may have, and it needs no more room on the disk than the largest file
// needs. When it returns it is over: no process of it is left, the room of the old contents is
// free, and no file system it worked on is held. A folder of small files shares its flushes to
// the disk. Its message on each file is one line, whatever the file's name. Linux alone: the limits
// are set the Linux way, and only Linux names hold line ends.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace firstline::test {
namespace {

// Makes `count` matching scripts f1.pl, f2.pl... in `directory`, each of `size` bytes or more,
// and returns their names.
std::vector<std::string> MakeScripts(const ScopedTempDir& directory, int count, std::size_t size) {
  std::vector<std::string> names;
  std::string body = kScript;
  if (body.size() < size) body += std::string(size - body.size() - 1, '#') + "\n";
  for (int i = 1; i <= count; ++i) {
    names.push_back("f" + std::to_string(i) + ".pl");
    WriteFileBytes(directory.Join(names.back()), body);
  }
  return names;
}

// What a run over the files `names` in `directory` is started with.
ProcessOptions RunOver(const ScopedTempDir& directory, const std::vector<std::string>& names) {
  ProcessOptions options = ToolOptions(directory.path(), names.front());
  options.argv.insert(options.argv.end(), names.begin() + 1, names.end());
  return options;
}

// Checks that the run ended without a message and that every file of `names` starts with the
// new line and keeps the rest of its content.
void ExpectAllRewritten(const ProcessResult& result, const ScopedTempDir& directory,
                        const std::vector<std::string>& names, std::size_t size) {
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output, "");
  for (const std::string& name : names) {
    std::optional<std::string> content = ReadFileBytes(directory.Join(name));
    ASSERT_TRUE(content.has_value()) << name;
    EXPECT_EQ(content->rfind(kNewLine + "\n", 0), 0u) << name;
    EXPECT_EQ(content->size() + kPerl.size() - kNewLine.size(), std::max(size, kScript.size()))
        << name;
  }
}

// Adds to `options` a trace of the system calls `calls` ("exit_group" or "syncfs,fsync") into the
// file `log`.
void TraceCalls(ProcessOptions& options, const std::string& calls, const std::string& log) {
  options.argv.insert(options.argv.begin(),
                      {"strace", "-f", "-qq", "-e", "trace=" + calls, "-o", log});
  // A sanitizer's leak check cannot run under strace.
  options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
}

// How many calls of `call` the trace `log` holds.
int CountCalls(const std::string& log, const std::string& call) {
  std::ifstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    count += line.find(call + "(") != std::string::npos ? 1 : 0;
  }
  return count;
}

class ManyFilesOnLinuxTest : public testing::Test {
 protected:
  void SetUp() override {
    if (IsWindowsBuild()) GTEST_SKIP() << "open-file limits and mounts are Linux's";
  }
};

// A name with control characters in it is shown with them escaped, so that each message stays one
// line and in its order; a backslash is doubled, so that no escape reads two ways. The run is in a
// UTF-8 locale, where Unicode's controls are escaped too.
TEST_F(ManyFilesOnLinuxTest, EachMessageIsOneLine) {
  const std::pair<std::string, std::string> names_shown[] = {
      {"new\nline.pl", R"(new\nline.pl)"},
      {"tab\there\\.pl", R"(tab\there\\.pl)"},
      {"bell\a.pl", R"(bell\007.pl)"},
      {"right\u202Eto-left.pl", R"(right\u202Eto-left.pl)"},
      {"next\xC2\x85line.pl", R"(next\u0085line.pl)"},
  };
  std::vector<std::string> names;
  std::string expected;
  for (const auto& [name, shown] : names_shown) {
    names.push_back(name);
    expected +=
        shown + std::string(kFileNameSeparator.utf8) + std::string(kNotFoundMessage.utf8) + "\n";
  }
  ScopedTempDir directory;
  ProcessResult result = RunProcess(RunOver(directory, names));
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.status, 2);
}

TEST_F(ManyFilesOnLinuxTest, LowOpenFileLimitStillRewritesEveryFile) {
  ScopedTempDir directory;
  std::vector<std::string> names = MakeScripts(directory, 40, 0);
  ProcessOptions options = RunOver(directory, names);
  options.in_child = [] {
    struct rlimit limit = {16, 16};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
  ExpectAllRewritten(RunProcess(options), directory, names, 0);
}

// A file system of `megabytes` MiB in memory, mounted over a directory of its own.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int megabytes) {
    std::string options = "size=" + std::to_string(megabytes) + "m";
    mounted_ = mount("firstline-test", directory_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() { Unmount(); }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  // Unmounts it, which the system refuses while a process holds a file or a folder of it; true
  // when it is no longer mounted.
  bool Unmount() {
    if (mounted_ && umount(directory_.path().c_str()) == 0) mounted_ = false;
    return !mounted_;
  }
  // The bytes of its files, as the system counts them.
  std::uint64_t UsedBytes() const {
    struct statvfs info {};
    EXPECT_EQ(statvfs(directory_.path().c_str(), &info), 0);
    return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
  }
  const ScopedTempDir& directory() const { return directory_; }

 private:
  ScopedTempDir directory_;
  bool mounted_ = false;
};

// 30 files of 100 KiB take 3 MiB of 4: a new content fits beside each alone, but not beside all.
TEST_F(ManyFilesOnLinuxTest, FilesThatFitOneAtATimeAreAllRewritten) {
  // Without fallocate a file that does not fit is met only while it is written.
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": no room is reserved";
  SmallFileSystem disk(4);
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  constexpr std::size_t kSize = 100 * 1024;
  std::vector<std::string> names = MakeScripts(disk.directory(), 30, kSize);
  ExpectAllRewritten(RunProcess(RunOver(disk.directory(), names)), disk.directory(), names, kSize);
}

// 14 hard-linked files of 100 KiB on a file system of 4 MiB, each copied in place: the new
// contents and the copies of their old contents fit beside each file alone, but not beside all.
TEST_F(ManyFilesOnLinuxTest, LinkedFilesThatFitOneAtATimeAreAllRewritten) {
  SmallFileSystem disk(4);
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  constexpr std::size_t kSize = 100 * 1024;
  std::vector<std::string> names = MakeScripts(disk.directory(), 14, kSize);
  for (const std::string& name : names) {
    ASSERT_EQ(
        link(disk.directory().Join(name).c_str(), disk.directory().Join("link-" + name).c_str()),
        0);
  }
  ExpectAllRewritten(RunProcess(RunOver(disk.directory(), names)), disk.directory(), names, kSize);
  EXPECT_EQ(ReadFileBytes(disk.directory().Join("link-" + names.back())),
            ReadFileBytes(disk.directory().Join(names.back())));
}

// Lines "print 1;" of at least `bytes` bytes in all.
std::string PrintLines(std::size_t bytes) {
  std::string lines;
  while (lines.size() < bytes) lines += "print 1;\n";
  return lines;
}

// Hard-linked files, copied in place: small ones with their contents held in memory, up to what
// a batch holds there, and large ones whose rest is their old content's own copied from the copy
// of the old content. The new files made past a batch's memory, for a new content that outgrows
// memory, and for a rest the engine changes, carry the same content.
struct LinkedCase {
  const char* name;
  int count;
  std::string rest;         // What follows the first line of each file.
  std::string replacement;  // The replacement line.
  std::string rest_after;   // What follows the new first line once rewritten.
};

// More than SafeReplace::kLargeContent with the first line.
const std::string kLargeRest = "\n" + PrintLines(std::size_t{3} << 19);

const LinkedCase kLinkedCases[] = {
    {"more than a batch holds in memory", 600, "\n" + std::string(2000, '#') + "\n", kNewLine,
     "\n" + std::string(2000, '#') + "\n"},
    {"a new content that outgrows memory", 3, "\n" + std::string(3900, '#') + "\n",
     "#!" + std::string(400, 'p'), "\n" + std::string(3900, '#') + "\n"},
    {"line ends to change", 3, "\r\nprint 1;\r\nprint 2;\r\n", kNewLine, "\nprint 1;\nprint 2;\n"},
    {"a large rest as it is", 2, kLargeRest, kNewLine, kLargeRest},
    {"a large rest as it is, after a longer line", 2, kLargeRest, "#!" + std::string(300, 'p'),
     kLargeRest},
    {"a large rest with a line end to change deep in it", 2, kLargeRest + "x\r\n" + kLargeRest,
     kNewLine, kLargeRest + "x\n" + kLargeRest},
    {"a large rest whose last line has no line end", 2, kLargeRest + "last", kNewLine,
     kLargeRest + "last\n"},
    {"a large rest with a Ctrl-Z deep in it", 2, kLargeRest + "\x1a" + kLargeRest, kNewLine,
     kLargeRest},
    {"a large rest after a Ctrl-Z in the first line", 2, "\x1a" + kLargeRest, kNewLine, "\n"},
};

TEST_F(ManyFilesOnLinuxTest, LinkedFilesAreRewrittenWhereverTheirContentsAreTaken) {
  for (const LinkedCase& test_case : kLinkedCases) {
    SCOPED_TRACE(test_case.name);
    ScopedTempDir directory;
    std::vector<std::string> names;
    for (int i = 1; i <= test_case.count; ++i) {
      names.push_back("f" + std::to_string(i) + ".pl");
      WriteFileBytes(directory.Join(names.back()), kPerl + test_case.rest);
      ASSERT_EQ(link(directory.Join(names.back()).c_str(),
                     directory.Join("link-" + names.back()).c_str()),
                0);
    }
    ProcessOptions options = RunOver(directory, names);
    options.argv[2] = test_case.replacement;
    ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.status, 0) << result.output << result.error;
    for (const std::string& name : names) {
      EXPECT_TRUE(SameBytes(ReadFileBytes(directory.Join("link-" + name)),
                            test_case.replacement + test_case.rest_after))
          << name;
    }
    EXPECT_EQ(ListDirectory(directory.path()).size(), 2 * names.size());
  }
}

// Six files of 9.5 MiB on a file system of 70 MiB: each fits with its new content alone, not all
// together. The room each old content held is free before the next file needs it, whatever the
// order in which the system frees it, run after run.
TEST_F(ManyFilesOnLinuxTest, LargeFilesThatFitOneAtATimeAreAllRewritten) {
  // Without fallocate a file that does not fit is met only while it is written.
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": no room is reserved";
  SmallFileSystem disk(70);
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  constexpr std::size_t kSize = std::size_t{19} << 19;
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::vector<std::string> names = MakeScripts(disk.directory(), 6, kSize);
    ExpectAllRewritten(RunProcess(RunOver(disk.directory(), names)), disk.directory(), names,
                       kSize);
  }
}

// Once a run over a large file has returned, its old content is freed and the file system it
// worked on can be unmounted at once.
TEST_F(ManyFilesOnLinuxTest, RunFreesTheOldContentBeforeItReturns) {
  SmallFileSystem disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  constexpr std::size_t kSize = std::size_t{300} << 20;
  std::vector<std::string> names = MakeScripts(disk.directory(), 1, kSize);
  ProcessResult result = RunProcess(RunOver(disk.directory(), names));
  // Looked at first thing: nothing of the run may still be at work once it has returned.
  std::uint64_t used = disk.UsedBytes();
  bool unmounted = disk.Unmount();
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_LT(used, kSize + kSize / 4) << "the old content is not freed";
  EXPECT_TRUE(unmounted) << "the file system is still held";
}

// A run over large files starts no other process, which could outlive it: strace, which follows
// every process a run starts, counts none.
TEST_F(ManyFilesOnLinuxTest, RunStartsNoOtherProcess) {
  ScopedTempDir directory;
  constexpr std::size_t kSize = std::size_t{9} << 20;
  std::vector<std::string> names = MakeScripts(directory, 2, kSize);
  ProcessOptions options = RunOver(directory, names);
  std::string log = directory.Join("strace.log");
  TraceCalls(options, "fork,vfork,clone,clone3", log);
  ExpectAllRewritten(RunProcess(options), directory, names, kSize);
  EXPECT_EQ(CountCalls(log, "fork") + CountCalls(log, "clone"), 0);
}

// A file system that is only the current folder of a run over a large file elsewhere (on the
// disk, where freeing its old content takes a while) can be unmounted once the run has
// returned: nothing of the run holds it.
TEST_F(ManyFilesOnLinuxTest, CurrentFolderIsLetGoWhenTheRunReturns) {
  SmallFileSystem current(1);
  if (!current.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  ScopedTempDir directory;
  constexpr std::size_t kSize = std::size_t{400} << 20;
  std::vector<std::string> names = MakeScripts(directory, 1, kSize);
  ProcessOptions options = ToolOptions(current.directory().path(), directory.Join("f1.pl"));
  ProcessResult result = RunProcess(options);
  EXPECT_TRUE(current.Unmount()) << "the current folder's file system is still held";
  ExpectAllRewritten(result, directory, names, kSize);
}

// 300 small scripts in one folder, many more than a flush a file would bear, are made durable by
// one flush of their file system before the first takes its name, and one of the folder after the
// last: no file is flushed on its own.
// Without the calls only Linux offers, each content is copied in place once the exchange is
// refused: each new content, each copy of an old content and each file is flushed on its own, and
// the folder once after the copies are made and once after they are removed.
TEST_F(ManyFilesOnLinuxTest, FolderOfSmallFilesCostsOneFlushOfEach) {
  ScopedTempDir directory;
  std::vector<std::string> names = MakeScripts(directory, 300, 1024);
  ProcessOptions options = RunOver(directory, names);
  std::string log = directory.Join("strace.log");
  TraceCalls(options, "syncfs,fsync,fdatasync,sync_file_range", log);
  ExpectAllRewritten(RunProcess(options), directory, names, 1024);
  EXPECT_EQ(CountCalls(log, "fdatasync") + CountCalls(log, "sync_file_range"), 0);
  if (!kLinuxCalls) {
    EXPECT_EQ(CountCalls(log, "syncfs"), 0);
    EXPECT_EQ(CountCalls(log, "fsync"), 3 * 300 + 2);
    return;
  }
  EXPECT_EQ(CountCalls(log, "syncfs"), 1);
  EXPECT_EQ(CountCalls(log, "fsync"), 1) << "the folder's";
}

}  // namespace
}  // namespace firstline::test
