// End-to-end cases of how the target file fares when it is rewritten: what it keeps
// (permissions, owner, links), and that a failure or a request to stop at any point of the
// rewrite leaves it as it was, with no new file left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include "test_support.h"

namespace firstline::test {
namespace {

const std::string kWriteFailed = TextLine(kWriteFailedMessage);

// Runs the tool on `name` in `directory` with all three arguments.
ProcessResult RunTool(const std::string& directory, const std::string& name,
                      std::function<void()> in_child = nullptr) {
  ProcessOptions options = ToolOptions(directory, name);
  options.in_child = std::move(in_child);
  return RunProcess(options);
}

// Writes a matching script as script.pl in `directory` and returns its path.
std::string WriteScript(const ScopedTempDir& directory) {
  std::string path = directory.Join("script.pl");
  WriteFileBytes(path, kScript);
  return path;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

bool IsRoot() { return geteuid() == 0; }

// Runs the child as the unprivileged user "nobody".
void BecomeNobody() {
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
}

TEST(ReplaceEndToEndTest, PermissionsIncludingSetIdBitsAreKept) {
  for (mode_t mode : {0644, 0600, 0755, 04755, 02750, 0664}) {
    ScopedTempDir directory;
    std::string path = WriteScript(directory);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ProcessResult result = RunTool(directory.path(), "script.pl");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(ReadFileBytes(path), kRewritten);
    EXPECT_EQ(StatOf(path).st_mode & 07777, mode) << std::oct << mode;
  }
}

TEST(ReplaceEndToEndTest, OwnerAndGroupAreKept) {
  if (!IsRoot()) GTEST_SKIP() << "giving a file to another user needs root";
  ScopedTempDir directory;
  std::string path = WriteScript(directory);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  RunTool(directory.path(), "script.pl");
  EXPECT_EQ(ReadFileBytes(path), kRewritten);
  EXPECT_EQ(StatOf(path).st_uid, 65534u);
  EXPECT_EQ(StatOf(path).st_gid, 65534u);
}

// `size` bytes of every value from 0 to 255, in turn, as setfattr takes them in hexadecimal.
std::string BinaryValue(std::size_t size) {
  const char* const kDigits = "0123456789abcdef";
  std::string hex = "0x";
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[i % 256 / 16];
    hex += kDigits[i % 16];
  }
  return hex;
}

TEST(ReplaceEndToEndTest, SymbolicLinkStaysALinkAndItsFileIsRewritten) {
  ScopedTempDir directory;
  ASSERT_EQ(mkdir(directory.Join("real").c_str(), 0755), 0);
  WriteFileBytes(directory.Join("real/script.pl"), kScript);
  ASSERT_EQ(symlink("real/script.pl", directory.Join("link.pl").c_str()), 0);
  ASSERT_EQ(symlink("link.pl", directory.Join("chain.pl").c_str()), 0);
  RunTool(directory.path(), "chain.pl");
  EXPECT_TRUE(S_ISLNK(StatOf(directory.Join("chain.pl")).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(directory.Join("link.pl")).st_mode));
  EXPECT_EQ(ReadFileBytes(directory.Join("real/script.pl")), kRewritten);
  EXPECT_EQ(ListDirectory(directory.Join("real")), std::vector<std::string>{"script.pl"});
}

// Something a file may carry besides its content, given to script.pl in `directory` by the
// commands (in which "{file}" stands for its path and "{directory}" for its directory's) and then
// by `prepare`, and whether it makes the file one that an exchange of names would change, which
// is therefore rewritten in place.
struct KeptCase {
  const char* name;
  bool in_place = false;
  std::vector<std::vector<std::string>> commands;
  // Where set: turns script.pl at `path` into the case; false, with the reason in `*skip`, where
  // this machine cannot.
  bool (*prepare)(const ScopedTempDir& directory, const std::string& path,
                  std::string* skip) = nullptr;
  // The names in the directory that hold the new content afterwards.
  std::vector<std::string> rewritten = {"script.pl"};
  // Every name in the directory afterwards.
  std::vector<std::string> listing = {"script.pl"};
  bool needs_root = false;
  // Kept only where the new file takes the target's name, which needs the exchange of names only
  // Linux offers: a copy in place writes the file, which clears it.
  bool needs_exchange = false;
  // Set up as root for the unprivileged user "nobody", who then runs the tool.
  bool as_nobody = false;
};

// Gives the directory and script.pl to nobody.
void GiveToNobody(const ScopedTempDir& directory, const std::string& path) {
  ASSERT_EQ(chown(directory.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
}

const KeptCase kKeptCases[] = {
    {.name = "user attributes: a short, an empty and a 1024-byte binary value",
     .commands = {{"setfattr", "-n", "user.origin", "-v", "keepme", "{file}"},
                  {"setfattr", "-n", "user.empty", "{file}"},
                  {"setfattr", "-n", "user.blob", "-v", BinaryValue(1024), "{file}"}}},
    // The mask (rw-) shows as the group bits: without the ACL the owning group would get rw-.
    {.name = "ACL entries for another user and another group",
     .commands = {{"chmod", "640", "{file}"},
                  {"setfacl", "-m", "u:nobody:rw,g:nogroup:r", "{file}"}}},
    // A new file in the directory inherits u:nobody:rwx, which the file must not gain.
    {.name = "no ACL, in a directory with a default ACL",
     .commands = {{"chmod", "640", "{file}"},
                  {"setfacl", "-d", "-m", "u:nobody:rwx", "{directory}"}}},
    {.name = "an ACL of its own, in a directory with another default ACL",
     .commands = {{"setfacl", "-m", "u:nobody:r", "{file}"},
                  {"setfacl", "-d", "-m", "u:nobody:rwx,g::rwx", "{directory}"}}},
    {.name = "a security attribute",
     .commands = {{"setfattr", "-n", "security.origin", "-v", BinaryValue(16), "{file}"}},
     .needs_root = true},
    {.name = "a trusted attribute",
     .commands = {{"setfattr", "-n", "trusted.origin", "-v", "keepme", "{file}"}},
     .needs_root = true},
    // Writing a file clears its capabilities: they can only be given once the content is written.
    {.name = "file capabilities (cap_net_bind_service=ep)",
     .commands = {{"setfattr", "-n", "security.capability", "-v",
                   "0x0100000200040000000000000000000000000000", "{file}"}},
     .needs_root = true,
     .needs_exchange = true},
    {.name = "another hard link, which must get the new content too",
     .in_place = true,
     .prepare =
         [](const ScopedTempDir& directory, const std::string& path, std::string*) {
           return link(path.c_str(), directory.Join("other.pl").c_str()) == 0;
         },
     .rewritten = {"script.pl", "other.pl"},
     .listing = {"other.pl", "script.pl"}},
    // nobody owns the file and the directory, but may not set the security attribute root gave.
    {.name = "an attribute the new file cannot take",
     .in_place = true,
     .prepare =
         [](const ScopedTempDir& directory, const std::string& path, std::string*) {
           GiveToNobody(directory, path);
           RunCommand({"setfattr", "-n", "security.origin", "-v", "keepme", path});
           RunCommand({"setfattr", "-n", "user.origin", "-v", "keepme", path});
           return true;
         },
     .needs_root = true,
     .as_nobody = true},
    // nobody owns the file and the directory, but the file's group is root's.
    {.name = "a group the user cannot give",
     .in_place = true,
     .prepare =
         [](const ScopedTempDir& directory, const std::string& path, std::string*) {
           GiveToNobody(directory, path);
           return chown(path.c_str(), 65534, 0) == 0 && chmod(path.c_str(), 0664) == 0;
         },
     .needs_root = true,
     .as_nobody = true},
    // Only root may add files to the directory: no new file beside the target.
    {.name = "a directory without room for a new file",
     .in_place = true,
     .prepare =
         [](const ScopedTempDir& directory, const std::string& path, std::string*) {
           return chown(path.c_str(), 65534, 65534) == 0 &&
                  chmod(directory.path().c_str(), 0755) == 0;
         },
     .needs_root = true,
     .as_nobody = true},
    // No name can be moved over a mount point.
    {.name = "a bind-mounted file",
     .in_place = true,
     .prepare =
         [](const ScopedTempDir& directory, const std::string& path, std::string* skip) {
           std::string mounted = directory.Join("mounted.pl");
           WriteFileBytes(path, "not this one\n");
           WriteFileBytes(mounted, kScript);
           if (mount(mounted.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0) return true;
           *skip = std::string("cannot bind-mount here: ") + std::strerror(errno);
           return false;
         },
     .rewritten = {"script.pl", "mounted.pl"},
     .listing = {"mounted.pl", "script.pl"}},
};

// Replaces "{file}" and "{directory}" in `command`.
std::vector<std::string> Filled(std::vector<std::string> command, const std::string& file,
                                const std::string& directory) {
  for (std::string& word : command) {
    if (word == "{file}") word = file;
    if (word == "{directory}") word = directory;
  }
  return command;
}

// Each case keeps the file's content rewritten, with all it carries (owner, group, mode, extended
// attributes, ACLs): by a new file, or in place (the same inode) where an exchange would change
// it. No new file is left here or in the temporary directory.
TEST(ReplaceEndToEndTest, EverythingTheFileCarriesIsKeptByteForByte) {
  for (const KeptCase& test_case : kKeptCases) {
    SCOPED_TRACE(test_case.name);
    if (test_case.needs_root && !IsRoot()) continue;
    if (test_case.needs_exchange && !kLinuxCalls) continue;
    ScopedTempDir directory;
    std::string path = WriteScript(directory);
    for (const std::vector<std::string>& command : test_case.commands) {
      RunCommand(Filled(command, path, directory.path()));
    }
    std::string skip;
    if (test_case.prepare != nullptr && !test_case.prepare(directory, path, &skip)) {
      ASSERT_FALSE(skip.empty()) << "could not set up the case";
      std::cout << "skipped: " << skip << "\n";
      continue;
    }
    struct stat before = StatOf(path);
    std::map<std::string, std::string> carried = CarriedProperties(path);
    // The owning group's entry and the mask, as the system tells them.
    std::string access = RunCommand({"getfacl", "-cp", path});
    ProcessResult result =
        RunTool(directory.path(), "script.pl", test_case.as_nobody ? BecomeNobody : nullptr);
    struct stat after = StatOf(path);
    for (const std::string& name : test_case.rewritten) {
      EXPECT_EQ(ReadFileBytes(directory.Join(name)), kRewritten) << name;
    }
    EXPECT_EQ(CarriedProperties(path), carried);
    EXPECT_EQ(RunCommand({"getfacl", "-cp", path}), access);
    umount(path.c_str());  // Where the case mounted one.
    EXPECT_EQ(result.output, "");
    // Without the exchange of names only Linux offers, every file is rewritten in place.
    bool in_place = test_case.in_place || !kLinuxCalls;
    EXPECT_EQ(after.st_ino == before.st_ino, in_place)
        << (in_place ? "replaced by a new file" : "rewritten in place");
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(ListDirectory(directory.path()), test_case.listing);
    for (const std::string& name : ListDirectory("/tmp")) {
      EXPECT_EQ(name.rfind(".script.pl.", 0), std::string::npos) << "left in /tmp: " << name;
    }
  }
}

TEST(ReplaceEndToEndTest, FileTheUserMayNotWriteIsRefused) {
  if (!IsRoot()) GTEST_SKIP() << "setting up another user's file needs root";
  ScopedTempDir directory;
  ASSERT_EQ(chown(directory.path().c_str(), 65534, 65534), 0);
  std::string path = WriteScript(directory);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);  // root's file, readable by nobody.
  ProcessResult result = RunTool(directory.path(), "script.pl", BecomeNobody);
  EXPECT_EQ(result.output, kWriteFailed);
  EXPECT_EQ(ReadFileBytes(path), kScript);
  EXPECT_EQ(ListDirectory(directory.path()), std::vector<std::string>{"script.pl"});
}

// A kibibyte's script, whose first line matches.
std::string KibibyteScript() {
  std::string script = kPerl + "\n";
  while (script.size() < 1024) script += "print \"line\";\n";
  return script;
}

// A program that holds the file open for appending while the tool runs, and appends a line after
// it: every line stays in the file under its name. Where leases can be had, the file is refused
// as one in use, with its first line unchanged; without the calls only Linux offers it is
// rewritten in place, which keeps the file the program writes to.
TEST(OpenWriterTest, FileHeldOpenForAppendingKeepsEveryLine) {
  ScopedTempDir directory;
  std::string path = directory.Join("log.pl");
  const std::string before = KibibyteScript();
  WriteFileBytes(path, before);
  int writer = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  const std::string during = "print \"during\";\n";
  ASSERT_EQ(write(writer, during.data(), during.size()), static_cast<ssize_t>(during.size()));
  ProcessResult result = RunTool(directory.path(), "log.pl");
  const std::string after = "print \"after\";\n";
  EXPECT_EQ(write(writer, after.data(), after.size()), static_cast<ssize_t>(after.size()));
  close(writer);
  std::string kept = before + during;
  if (kLinuxCalls) {
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, TextLine(kInUseMessage));
  } else {
    EXPECT_EQ(result.status, 0) << result.output;
    kept = WithLineEnds(kNewLine + kept.substr(kPerl.size()));
  }
  EXPECT_TRUE(SameBytes(ReadFileBytes(path), kept + after));
  EXPECT_EQ(ListDirectory(directory.path()), std::vector<std::string>{"log.pl"});
}

// Sets a file attribute flag of a folder (chattr +a, +i) for as long as it lives.
class FolderFlag {
 public:
  FolderFlag(std::string path, const char* flag) : path_(std::move(path)), flag_(flag) {
    set_ = std::system(("chattr +" + flag_ + " " + path_ + " 2>/dev/null").c_str()) == 0;
  }
  ~FolderFlag() {
    if (set_) (void)std::system(("chattr -" + flag_ + " " + path_).c_str());
  }
  FolderFlag(const FolderFlag&) = delete;
  FolderFlag& operator=(const FolderFlag&) = delete;
  bool set() const { return set_; }

 private:
  std::string path_;
  std::string flag_;
  bool set_ = false;
};

// A folder where names can be made but not removed: nothing of the tool's own is left beside the
// file. Where the folder for temporary files keeps its names too, the files the tool made there
// stay, and a note names each of them.
TEST(KeptNamesTest, FolderThatKeepsItsNamesHasNothingLeftBesideTheFile) {
  if (!IsRoot()) GTEST_SKIP() << "chattr needs root";
  struct Case {
    const char* flag;                 // Of the file's folder.
    const char* temporary_flag;       // Of the folder for temporary files, or nullptr.
    std::size_t notes;                // Files named as left behind.
    std::size_t notes_without_flags;  // The same where folders' flags are not asked for.
  };
  // Without the calls only Linux offers, the new file and the copy of the old content are made
  // beside the file in an append-only folder, and stay.
  const Case cases[] = {{"a", nullptr, 0, 2}, {"i", nullptr, 0, 0}, {"a", "a", 2, 2}};
  for (const Case& test_case : cases) {
    SCOPED_TRACE(std::string("+") + test_case.flag +
                 (test_case.temporary_flag ? ", temporary folder too" : ""));
    ScopedTempDir directory;
    ScopedTempDir temporary;
    WriteFileBytes(directory.Join("x.pl"), kScript);
    FolderFlag flag(directory.path(), test_case.flag);
    if (!flag.set())
      GTEST_SKIP() << "chattr +" << test_case.flag << " is refused on the file "
                   << "system of " << directory.path();
    std::optional<FolderFlag> temporary_flag;
    if (test_case.temporary_flag)
      temporary_flag.emplace(temporary.path(), test_case.temporary_flag);
    ProcessOptions options = ToolOptions(directory.path(), "x.pl");
    options.environment.push_back("TMPDIR=" + temporary.path());
    ProcessResult result = RunProcess(options);
    std::size_t notes = kLinuxCalls ? test_case.notes : test_case.notes_without_flags;
    EXPECT_EQ(result.status, notes == 0 ? 0 : 2) << result.error;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(ReadFileBytes(directory.Join("x.pl")), kRewritten);
    std::vector<std::string> left = ListDirectory(directory.path());
    std::vector<std::string> left_in_temporary = ListDirectory(temporary.path());
    left.erase(std::find(left.begin(), left.end(), "x.pl"));
    EXPECT_EQ(left.size() + left_in_temporary.size(), notes);
    // Each file left is named by a note of its own.
    std::string note = std::string(kLeftBehindNote.utf8);
    std::size_t told = 0;
    for (std::size_t at = result.error.find(note); at != std::string::npos;
         at = result.error.find(note, at + 1)) {
      ++told;
    }
    EXPECT_EQ(told, notes) << result.error;
    for (const std::string& name : left) EXPECT_NE(result.error.find(name), std::string::npos);
    for (const std::string& name : left_in_temporary) {
      EXPECT_NE(result.error.find(temporary.Join(name)), std::string::npos) << result.error;
    }
  }
}

// A script of `lines` lines with LF line ends, whose first line matches.
std::string LargeScript(std::size_t lines) {
  std::string script = kPerl + "\n";
  for (std::size_t i = 0; i < lines; ++i) script += "print \"line " + std::to_string(i) + "\";\n";
  return script;
}

// Expects the failed rewrite's outcome: the message, status 2, the file as it was, and no new
// file left in its directory.
void ExpectUnchanged(const ProcessResult& result, const ScopedTempDir& directory,
                     const std::string& before) {
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, kWriteFailed);
  EXPECT_EQ(ReadFileBytes(directory.Join("script.pl")), before);
  EXPECT_EQ(ListDirectory(directory.path()), std::vector<std::string>{"script.pl"});
}

TEST(SafeReplaceFailureTest, FileSizeLimitLeavesTheFileAsItWas) {
  ScopedTempDir directory;
  std::string before = LargeScript(50000);
  WriteFileBytes(directory.Join("script.pl"), before);
  ProcessResult result = RunTool(directory.path(), "script.pl", [] {
    rlimit limit = {64 * 1024, 64 * 1024};
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  ExpectUnchanged(result, directory, before);
}

TEST(SafeReplaceFailureTest, FullDiskLeavesTheFileAsItWas) {
  ScopedTempDir directory;
  if (mount("firstline-test", directory.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  // 700 KiB of lines that each grow by a CR: the new content cannot fit beside the old.
  std::string before = LargeScript(45000);
  WriteFileBytes(directory.Join("script.pl"), before);
  ProcessResult result = RunTool(directory.path(), "script.pl");
  ExpectUnchanged(result, directory, before);
  umount(directory.path().c_str());
}

// Watches `directory` for the new file of a rewrite, and stops the writer once it appears.
class NewFileWatch {
 public:
  // Watches for `events` in `directory`: by default a file created, the new file.
  explicit NewFileWatch(const std::string& directory, std::uint32_t events = IN_CREATE)
      : fd_(inotify_init1(IN_CLOEXEC)) {
    inotify_add_watch(fd_, directory.c_str(), events);
  }
  ~NewFileWatch() { close(fd_); }
  // Waits for the event, then stops `pid`; false when none came.
  bool StopWhenCreated(int pid) {
    pollfd ready = {fd_, POLLIN, 0};
    if (poll(&ready, 1, 20000) != 1) return false;
    kill(pid, SIGSTOP);
    return true;
  }

 private:
  int fd_;
};

TEST(SafeReplaceFailureTest, RequestToStopWhileWritingLeavesTheFileAsItWas) {
  std::string before = LargeScript(2000000);  // About 40 MiB.
  for (int stop_signal : {SIGINT, SIGTERM, SIGHUP}) {
    ScopedTempDir directory;
    WriteFileBytes(directory.Join("script.pl"), before);
    NewFileWatch watch(directory.path());
    ProcessOptions options = ToolOptions(directory.path(), "script.pl");
    options.while_running = [&](int pid) {
      ASSERT_TRUE(watch.StopWhenCreated(pid));
      kill(pid, stop_signal);
      kill(pid, SIGCONT);
    };
    ProcessResult result = RunProcess(options);
    SCOPED_TRACE(strsignal(stop_signal));
    // Once the file is safe, the process ends by the signal, so that its caller stops too.
    EXPECT_EQ(result.status, 128 + stop_signal);
    EXPECT_EQ(result.output, kWriteFailed);
    EXPECT_EQ(ReadFileBytes(directory.Join("script.pl")), before);
    EXPECT_EQ(ListDirectory(directory.path()), std::vector<std::string>{"script.pl"});
  }
}

TEST(SafeReplaceFailureTest, InterruptedShellLoopStopsAtTheFileBeingRewritten) {
  ScopedTempDir directory;
  std::string before = LargeScript(2000000);  // About 40 MiB: the rewrite takes a while.
  for (const char* name : {"a.pl", "b.pl", "c.pl"}) WriteFileBytes(directory.Join(name), before);
  NewFileWatch watch(directory.path());
  ProcessOptions options;
  // bash, as a user's shell: it goes on with a loop when a child it waited for ignored Ctrl+C.
  options.argv = {
      "/bin/bash",        "-c",  "for f in a.pl b.pl c.pl; do \"$0\" \"$1\" \"$2\" \"$f\"; done",
      ProgramUnderTest(), kPerl, kNewLine};
  options.directory = directory.path();
  options.environment = {"LC_ALL=C.UTF-8"};
  options.in_child = [] { setpgid(0, 0); };  // Its own group, as a terminal's job is.
  options.while_running = [&](int pid) {
    // Ctrl+C reaches every process of the job: the shell and the tool.
    ASSERT_TRUE(watch.StopWhenCreated(-pid));
    kill(-pid, SIGINT);
    kill(-pid, SIGCONT);
  };
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 128 + SIGINT);
  for (const char* name : {"a.pl", "b.pl", "c.pl"}) {
    EXPECT_TRUE(SameBytes(ReadFileBytes(directory.Join(name)), before)) << name;
  }
  EXPECT_EQ(ListDirectory(directory.path()), (std::vector<std::string>{"a.pl", "b.pl", "c.pl"}));
}

// What the descriptors of process `pid` refer to, by number.
std::map<int, std::string> OpenFilesOf(int pid) {
  std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  std::map<int, std::string> files;
  for (const std::string& name : ListDirectory(directory)) {
    char target[4096] = {};
    if (readlink((directory + "/" + name).c_str(), target, sizeof target - 1) > 0) {
      files[std::stoi(name)] = target;
    }
  }
  return files;
}

TEST(ReplaceEndToEndTest, FilesNeverTakeTheStandardDescriptors) {
  ScopedTempDir directory;
  WriteFileBytes(directory.Join("script.pl"), LargeScript(2000000));
  NewFileWatch watch(directory.path());
  std::map<int, std::string> files;
  ProcessOptions options = ToolOptions(directory.path(), "script.pl");
  options.input = std::nullopt;
  options.close_output = true;
  options.while_running = [&](int pid) {
    // Both the file and its new content are open while the writer is stopped.
    ASSERT_TRUE(watch.StopWhenCreated(pid));
    files = OpenFilesOf(pid);
    kill(pid, SIGCONT);
  };
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error, "");
  int in_directory = 0;
  for (const auto& [fd, file] : files) {
    if (file.rfind(directory.path() + "/", 0) != 0) continue;
    ++in_directory;
    EXPECT_GT(fd, 2) << file;
  }
  EXPECT_EQ(in_directory, 2) << testing::PrintToString(files);
}

TEST(SafeReplaceFailureTest, KillWhileWritingLeavesOldOrWholeNewContent) {
  const std::string before = LargeScript(2000000);
  const std::string rewritten = WithLineEnds(kNewLine + before.substr(before.find('\n')));
  // Killed once the new file is made, while its content is written: the file is as it was.
  // Killed once the names are exchanged: the file holds the whole new content.
  const std::pair<std::uint32_t, const std::string*> cases[] = {{IN_CREATE, &before},
                                                                {IN_MOVED_TO, &rewritten}};
  for (const auto& [event, expected] : cases) {
    SCOPED_TRACE(event == IN_CREATE ? "killed while writing" : "killed after the exchange");
    if (event == IN_MOVED_TO && !kLinuxCalls) continue;  // No names are exchanged.
    ScopedTempDir directory;
    WriteFileBytes(directory.Join("script.pl"), before);
    NewFileWatch watch(directory.path(), event);
    ProcessOptions options = ToolOptions(directory.path(), "script.pl");
    options.while_running = [&](int pid) {
      ASSERT_TRUE(watch.StopWhenCreated(pid));
      kill(pid, SIGKILL);
    };
    ProcessResult result = RunProcess(options);
    // After the exchange the run may end on its own before it is stopped.
    if (event == IN_CREATE || result.status != 0) {
      EXPECT_EQ(result.status, 128 + SIGKILL);
    }
    EXPECT_TRUE(SameBytes(ReadFileBytes(directory.Join("script.pl")), *expected));
  }
}

// Bytes the process `pid`, which has ended but is not yet waited for, has read.
long long BytesReadBy(int pid) {
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = -1;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

TEST(StreamingTest, FileWhoseFirstLineDiffersIsNotReadPastItsFirstBlock) {
  ScopedTempDir directory;
  std::string path = directory.Join("script.pl");
  WriteFileBytes(path, "#!/bin/sh\n");
  ASSERT_EQ(truncate(path.c_str(), 1LL << 30), 0);  // 1 GiB, sparse.
  long long bytes_read = -1;
  ProcessOptions options = ToolOptions(directory.path(), "script.pl");
  options.while_running = [&](int pid) { bytes_read = BytesReadBy(pid); };
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  ASSERT_GE(bytes_read, 0) << "no I/O accounting in /proc";
  // One block of the file, and what the loader and the C library read at start.
  EXPECT_LT(bytes_read, 256 * 1024);
}

TEST(StreamingTest, MatchingFileOver4GiBIsRewrittenWhole) {
  ScopedTempDir directory;
  std::string path = WriteScript(directory);
  // A hole of zeros past 4 GiB and a last line: the rewrite must carry both through.
  const long long kHole = (4LL << 30) + 100;
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kScript.size() + kHole)), 0);
  {
    std::ofstream tail(path, std::ios::binary | std::ios::app);
    tail << "\nlast";
  }
  ProcessResult result = RunTool(directory.path(), "script.pl");
  EXPECT_EQ(result.output, "");
  struct stat info = StatOf(path);
  // The first line loses 6 bytes, the three LF become line ends, and "last" gains one.
  std::size_t growth = 3 * (LineEnd().size() - 1) + LineEnd().size();
  EXPECT_EQ(info.st_size, static_cast<off_t>(kScript.size() + kHole + 5 - 6 + growth));
  std::ifstream rewritten(path, std::ios::binary);
  std::string head(kRewritten.size(), '\0');
  rewritten.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head, kRewritten);
  std::string expected_end = WithLineEnds("\nlast\n");
  rewritten.seekg(-static_cast<std::streamoff>(expected_end.size()), std::ios::end);
  std::string end(expected_end.size(), '\0');
  rewritten.read(end.data(), static_cast<std::streamsize>(end.size()));
  EXPECT_EQ(end, expected_end);
}

}  // namespace
}  // namespace firstline::test
