// A run over many files needs no more than a run over each of them alone: it holds no more files
// open than the process may have, it needs no more room on the disk than the largest file needs,
// and one process frees the old contents it leaves. A folder of small files shares its flushes to
// the disk. Its message on each file is one line, whatever the file's name. Linux alone: the limits
// are set the Linux way, and only Linux names hold line ends.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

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
  ~SmallFileSystem() {
    if (mounted_) umount(directory_.path().c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const ScopedTempDir& directory() const { return directory_; }

 private:
  ScopedTempDir directory_;
  bool mounted_ = false;
};

// 30 files of 100 KiB take 3 MiB of 4: a new content fits beside each alone, but not beside all.
TEST_F(ManyFilesOnLinuxTest, FilesThatFitOneAtATimeAreAllRewritten) {
  SmallFileSystem disk(4);
  if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  constexpr std::size_t kSize = 100 * 1024;
  std::vector<std::string> names = MakeScripts(disk.directory(), 30, kSize);
  ExpectAllRewritten(RunProcess(RunOver(disk.directory(), names)), disk.directory(), names, kSize);
}

// The old contents of large files are freed by one process for the whole run: strace counts the
// processes that end.
TEST_F(ManyFilesOnLinuxTest, OneProcessFreesTheOldContents) {
  ScopedTempDir directory;
  constexpr std::size_t kSize = std::size_t{9} << 20;
  std::vector<std::string> names = MakeScripts(directory, 4, kSize);
  ProcessOptions options = RunOver(directory, names);
  std::string log = directory.Join("strace.log");
  TraceCalls(options, "exit_group", log);
  ExpectAllRewritten(RunProcess(options), directory, names, kSize);
  EXPECT_EQ(CountCalls(log, "exit_group"), 2)
      << "the run and the one process that frees old contents";
}

// 300 small scripts in one folder, many more than a flush a file would bear, are made durable by
// one flush of their file system before the first takes its name, and one of the folder after the
// last: no file is flushed on its own.
TEST_F(ManyFilesOnLinuxTest, FolderOfSmallFilesCostsOneFlushOfEach) {
  ScopedTempDir directory;
  std::vector<std::string> names = MakeScripts(directory, 300, 1024);
  ProcessOptions options = RunOver(directory, names);
  std::string log = directory.Join("strace.log");
  TraceCalls(options, "syncfs,fsync,fdatasync,sync_file_range", log);
  ExpectAllRewritten(RunProcess(options), directory, names, 1024);
  EXPECT_EQ(CountCalls(log, "syncfs"), 1);
  EXPECT_EQ(CountCalls(log, "fsync"), 1) << "the folder's";
  EXPECT_EQ(CountCalls(log, "fdatasync") + CountCalls(log, "sync_file_range"), 0);
}

}  // namespace
}  // namespace firstline::test
