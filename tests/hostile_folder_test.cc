// Runs as root over files in folders that another user, nobody, controls, as an administrator
// does over users' scripts: that user exchanges a folder on the path for a link to a folder of
// root's while a run goes on, makes links to root's files, and writes to the new file before it
// takes the target's name. Root's files are never written through any of these, and the user's
// own files are rewritten as usual. The current folder of a run may be one no path can name, or
// one whose user may not search the folders above it: the run needs no path from the root there.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace firstline::test {
namespace {

// The user and group id of nobody.
constexpr uid_t kNobody = 65534;

// Pause walks stop here should a run never end without reaching its pause.
constexpr long kMostCalls = 2000;

// What the other user writes into a file it gets to open: the start of a program file.
const std::string kAttackerBytes = std::string("\x7f") + "ELF-attacker-bytes";

bool IsRoot() { return geteuid() == 0; }

std::string FaultWalkProgram() {
  const char* path = std::getenv("FIRSTLINE_FAULT_WALK");
  return path != nullptr ? path : "firstline_fault_walk";
}

// Drops to nobody, with no supplementary group: in a child, before it runs anything else.
void BecomeNobody() {
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
}

// Exchanges the names `a` and `b` in one step, as the other user would.
int ExchangeNames(const std::string& a, const std::string& b) {
  return static_cast<int>(
      syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// Makes the folder `path` with `mode` (sticky bit included) for `owner`.
void MakeFolder(const std::string& path, mode_t mode, uid_t owner) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Writes the file `path` with `content` for `owner` and `group`, then gives it `mode`, since a
// change of owner clears set-id bits.
void MakeFile(const std::string& path, const std::string& content, mode_t mode, uid_t owner,
              gid_t group) {
  WriteFileBytes(path, content);
  ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Makes the symbolic link `path` to `target`, belonging to `owner`.
void MakeLink(const std::string& target, const std::string& path, uid_t owner) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

struct stat LstatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
  return info;
}

// "call object" of the call numbered `call` in the fault-walk build's log at `log`.
std::string LoggedCall(const std::string& log, long call) {
  std::ifstream lines(log);
  long number = 0;
  std::string name;
  std::string object;
  while (lines >> number >> name >> object) {
    if (number == call) return name + " " + object;
  }
  return "(not logged)";
}

// A run of the fault-walk build stopped before one of its calls.
struct PausedRun {
  bool paused = false;  // The run reached the call and stopped there.
  ProcessResult result;
};

// Runs `options`, for the fault-walk build, stopped before its call numbered `call`;
// `while_paused` runs while it is stopped, and the run then goes on. A run that ends before that
// call is only run.
PausedRun RunPausedAt(ProcessOptions options, long call,
                      const std::function<void()>& while_paused) {
  options.environment.push_back("FIRSTLINE_PAUSE_AT=" + std::to_string(call));
  PausedRun run;
  options.while_running = [&](int pid) {
    siginfo_t info{};
    // WNOWAIT leaves an ended run for RunProcess to collect with its status.
    while (waitid(P_PID, pid, &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
      if (errno != EINTR) return;
    }
    if (info.si_code != CLD_STOPPED) return;
    run.paused = true;
    // The run goes on even where a check in `while_paused` ends it early.
    struct Continue {
      int pid;
      ~Continue() { kill(pid, SIGCONT); }
    } go_on{pid};
    while_paused();
  };
  run.result = RunProcess(options);
  return run;
}

// Runs `run_at` with the number of each call in turn, from the first, until a run ends without
// reaching its call (`run_at` returns false).
void AtEveryCall(const std::function<bool(long call)>& run_at) {
  long call = 1;
  while (call < kMostCalls && run_at(call)) ++call;
  ASSERT_LT(call, kMostCalls) << "the run never ended before its pause";
  ASSERT_GT(call, 1) << "the fault-walk build did not stop before its first call";
}

// The folders of the exchange: nobody's folder home/proj with nobody's script, beside nobody's
// link home/projlink to root's folder prot, 0700, with root's own script of the same first line.
// Exchanging home/proj and home/projlink makes the path home/proj/tool.pl lead to root's script.
class SwappedFolders {
 public:
  explicit SwappedFolders(const ScopedTempDir& top) : top_(top) {}
  ~SwappedFolders() {
    if (proj_fd_ >= 0) close(proj_fd_);
  }
  SwappedFolders(const SwappedFolders&) = delete;
  SwappedFolders& operator=(const SwappedFolders&) = delete;

  void Make() {
    ASSERT_EQ(chmod(top_.path().c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(MakeFolder(top_.Join("prot"), 0700, 0));
    ASSERT_NO_FATAL_FAILURE(MakeFile(Protected(), kScript, 0700, 0, 0));
    ASSERT_NO_FATAL_FAILURE(MakeFolder(top_.Join("home"), 0755, kNobody));
    ASSERT_NO_FATAL_FAILURE(MakeFolder(Folder(), 0755, kNobody));
    ASSERT_NO_FATAL_FAILURE(MakeFile(Folder() + "/tool.pl", kScript, 0755, kNobody, kNobody));
    ASSERT_NO_FATAL_FAILURE(MakeLink(top_.Join("prot"), Link(), kNobody));
    proj_fd_ = open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(proj_fd_, 0);
  }

  void Exchange() const { ASSERT_EQ(ExchangeNames(Folder(), Link()), 0) << std::strerror(errno); }

  // Gives home/proj back to nobody's folder where it holds the link.
  void Restore() const {
    if (S_ISLNK(LstatOf(Folder()).st_mode)) Exchange();
  }

  // Gives nobody's script its old content again, in nobody's folder wherever it is named now.
  void ResetScript() const {
    unlinkat(proj_fd_, "tool.pl", 0);
    int fd = openat(proj_fd_, "tool.pl", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    bool written =
        write(fd, kScript.data(), kScript.size()) == static_cast<ssize_t>(kScript.size());
    bool given = fchown(fd, kNobody, kNobody) == 0 && fchmod(fd, 0755) == 0;
    close(fd);
    ASSERT_TRUE(written && given);
  }

  // Root's script as it was made, alone in root's folder.
  testing::AssertionResult ProtectedIntact() const {
    std::vector<std::string> names = ListDirectory(top_.Join("prot"));
    if (names != std::vector<std::string>{"tool.pl"}) {
      return testing::AssertionFailure() << "root's folder holds " << testing::PrintToString(names);
    }
    testing::AssertionResult same = SameBytes(ReadFileBytes(Protected()), kScript);
    if (!same) return same << " (root's script)";
    struct stat info = LstatOf(Protected());
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & 07777) != 0700) {
      return testing::AssertionFailure() << "root's script is now of user " << info.st_uid
                                         << ", mode " << std::oct << info.st_mode;
    }
    return testing::AssertionSuccess();
  }

  // The tool on home/proj/tool.pl, from the top folder, by `program`.
  ProcessOptions Options(const std::string& program) const {
    ProcessOptions options = ToolOptions(top_.path(), "home/proj/tool.pl");
    options.argv[0] = program;
    return options;
  }

  std::string Folder() const { return top_.Join("home/proj"); }

 private:
  std::string Link() const { return top_.Join("home/projlink"); }
  std::string Protected() const { return top_.Join("prot/tool.pl"); }

  const ScopedTempDir& top_;
  int proj_fd_ = -1;  // nobody's folder, whatever its name.
};

class FolderSwapTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "files of root and of nobody need root to make";
  }
};

// Unexchanged, the run rewrites nobody's script through its folder as usual: the layout of the
// exchange tests is one the tool works in.
TEST_F(FolderSwapTest, ScriptInTheOtherUsersFolderIsRewritten) {
  ScopedTempDir top;
  SwappedFolders folders(top);
  ASSERT_NO_FATAL_FAILURE(folders.Make());
  ProcessResult result = RunProcess(folders.Options(ProgramUnderTest()));
  EXPECT_EQ(result.status, 0) << result.output << result.error;
  EXPECT_EQ(ReadFileBytes(folders.Folder() + "/tool.pl"), kRewritten);
  EXPECT_TRUE(folders.ProtectedIntact());
}

// Runs the fault-walk build on nobody's script in new folders, with the folder and the link to
// root's folder exchanged before its call numbered `call`, and checks the run; `*paused` tells
// whether it reached that call.
void ExchangeBeforeCall(long call, bool* paused) {
  ScopedTempDir top;
  SwappedFolders folders(top);
  ASSERT_NO_FATAL_FAILURE(folders.Make());
  ProcessOptions options = folders.Options(FaultWalkProgram());
  std::string log = top.Join("calls.log");
  options.environment.push_back("FIRSTLINE_FAULT_LOG=" + log);
  PausedRun run = RunPausedAt(options, call, [&] { folders.Exchange(); });
  folders.Restore();
  *paused = run.paused;
  SCOPED_TRACE("exchanged before call " + std::to_string(call) + ": " + LoggedCall(log, call));
  EXPECT_TRUE(run.result.status == 0 || run.result.status == 2)
      << run.result.status << "\n"
      << run.result.output << run.result.error;
  EXPECT_TRUE(folders.ProtectedIntact());
}

// The folder and the link to root's folder are exchanged before each call of a run, once: root's
// script stays as it was, root's folder gains no file, and the run ends with or without a
// message.
TEST_F(FolderSwapTest, ExchangeBeforeAnyCallNeverReachesRootsFolder) {
  AtEveryCall([](long call) {
    bool paused = false;
    ExchangeBeforeCall(call, &paused);
    return paused && !testing::Test::HasFatalFailure();
  });
}

// Stops a thread that exchanges two names over and over, when it goes out of scope.
class ExchangingThread {
 public:
  ExchangingThread(std::string a, std::string b)
      : thread_([this, a = std::move(a), b = std::move(b)] {
          while (!stop_) {
            if (ExchangeNames(a, b) == 0) ++exchanges_;
          }
        }) {}
  ~ExchangingThread() {
    stop_ = true;
    thread_.join();
  }
  ExchangingThread(const ExchangingThread&) = delete;
  ExchangingThread& operator=(const ExchangingThread&) = delete;
  long exchanges() const { return exchanges_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> exchanges_{0};
  std::thread thread_;
};

// The folder and the link are exchanged over and over while the shipped program runs again and
// again on nobody's script: after every run root's script and folder are as they were.
TEST_F(FolderSwapTest, ConcurrentExchangesNeverReachRootsFolder) {
  constexpr int kRuns = 200;
  ScopedTempDir top;
  SwappedFolders folders(top);
  ASSERT_NO_FATAL_FAILURE(folders.Make());
  // The system can exchange these names.
  ASSERT_NO_FATAL_FAILURE(folders.Exchange());
  folders.Restore();
  {
    ExchangingThread exchanging(folders.Folder(), folders.Folder() + "link");
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      ASSERT_NO_FATAL_FAILURE(folders.ResetScript());
      ProcessResult result = RunProcess(folders.Options(ProgramUnderTest()));
      EXPECT_TRUE(result.status == 0 || result.status == 2) << result.status << "\n"
                                                            << result.output << result.error;
      // Once root's script is written, later runs tell nothing more.
      ASSERT_TRUE(folders.ProtectedIntact());
    }
    EXPECT_GT(exchanging.exchanges(), 0) << "the names were never exchanged";
  }
  folders.Restore();
}

// Where the links of one case are, who owns them, and where they lead.
enum class LinkFolder {
  kSticky,  // A folder of root's, mode 1777, as /tmp is.
  kNobodys  // A folder of nobody's, mode 0755.
};

enum class LinkTarget {
  kRootsScript,    // Root's script, mode 0700, in root's folder, mode 0700.
  kNobodysScript,  // nobody's script in nobody's folder.
  kRootsFolder,    // Root's folder: the link is a folder on the way to root's script.
};

struct LinkCase {
  const char* name;
  LinkFolder folder;
  uid_t link_owner;
  LinkTarget target;
  bool followed;
};

void PrintTo(const LinkCase& link_case, std::ostream* out) { *out << link_case.name; }

// A link is followed where it belongs to the user who runs the tool, to root, or to the owner of
// the file it leads to; in a sticky folder that others may write, only where it belongs to that
// user or to the folder's owner as well, whatever the system's own setting.
const LinkCase kLinkCases[] = {
    {"NobodysLinkInStickyFolderToRootsScript", LinkFolder::kSticky, kNobody,
     LinkTarget::kRootsScript, false},
    {"NobodysLinkInItsFolderToRootsScript", LinkFolder::kNobodys, kNobody, LinkTarget::kRootsScript,
     false},
    {"NobodysLinkInStickyFolderToNobodysScript", LinkFolder::kSticky, kNobody,
     LinkTarget::kNobodysScript, false},
    {"NobodysFolderLinkToRootsFolder", LinkFolder::kNobodys, kNobody, LinkTarget::kRootsFolder,
     false},
    {"RootsLinkInStickyFolderToRootsScript", LinkFolder::kSticky, 0, LinkTarget::kRootsScript,
     true},
    {"RootsLinkInNobodysFolderToRootsScript", LinkFolder::kNobodys, 0, LinkTarget::kRootsScript,
     true},
    {"NobodysLinkInItsFolderToNobodysScript", LinkFolder::kNobodys, kNobody,
     LinkTarget::kNobodysScript, true},
    {"RootsFolderLinkToRootsFolder", LinkFolder::kNobodys, 0, LinkTarget::kRootsFolder, true},
};

class LinkTest : public testing::TestWithParam<LinkCase> {};

// The tool runs on the link (or on tool.pl through the folder link) and on a plain script of
// root's after it. A refused link is named with the message for a file that cannot be opened and
// its file left byte for byte; a followed one leads to its file rewritten and stays a link. The
// plain script is rewritten either way, and no folder gains a file.
TEST_P(LinkTest, LinkIsFollowedOnlyWhereItsOwnerMayLeadThere) {
  if (!IsRoot()) GTEST_SKIP() << "links of nobody's and root's scripts need root to make";
  const LinkCase& link_case = GetParam();
  ScopedTempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(MakeFolder(top.Join("sticky"), 01777, 0));
  ASSERT_NO_FATAL_FAILURE(MakeFolder(top.Join("nobodys"), 0755, kNobody));
  ASSERT_NO_FATAL_FAILURE(MakeFolder(top.Join("prot"), 0700, 0));
  ASSERT_NO_FATAL_FAILURE(MakeFile(top.Join("prot/tool.pl"), kScript, 0700, 0, 0));
  ASSERT_NO_FATAL_FAILURE(MakeFile(top.Join("nobodys/tool.pl"), kScript, 0755, kNobody, kNobody));
  ASSERT_NO_FATAL_FAILURE(MakeFile(top.Join("plain.pl"), kScript, 0644, 0, 0));
  std::string in = link_case.folder == LinkFolder::kSticky ? "sticky" : "nobodys";
  std::string link;
  std::string named;
  std::string target;
  std::string target_folder;
  if (link_case.target == LinkTarget::kRootsFolder) {
    link = in + "/projlink";
    named = link + "/tool.pl";
    ASSERT_NO_FATAL_FAILURE(MakeLink(top.Join("prot"), top.Join(link), link_case.link_owner));
    target_folder = top.Join("prot");
  } else {
    link = in + "/link.pl";
    named = link;
    target_folder = top.Join(link_case.target == LinkTarget::kRootsScript ? "prot" : "nobodys");
    ASSERT_NO_FATAL_FAILURE(
        MakeLink(target_folder + "/tool.pl", top.Join(link), link_case.link_owner));
  }
  target = target_folder + "/tool.pl";
  std::vector<std::string> folder_before = ListDirectory(target_folder);
  std::vector<std::string> link_folder_before = ListDirectory(top.Join(in));
  ProcessOptions options = ToolOptions(top.path(), named);
  options.argv.push_back("plain.pl");
  ProcessResult result = RunProcess(options);
  if (link_case.followed) {
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(ReadFileBytes(target), kRewritten);
  } else {
    EXPECT_EQ(result.status, 2) << result.output;
    std::string message =
        named + std::string(kFileNameSeparator.utf8) + TextLine(kReadFailedMessage);
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
    EXPECT_TRUE(SameBytes(ReadFileBytes(target), kScript));
  }
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(S_ISLNK(LstatOf(top.Join(link)).st_mode)) << "the link is gone";
  EXPECT_EQ(ReadFileBytes(top.Join("plain.pl")), kRewritten);
  EXPECT_EQ(ListDirectory(target_folder), folder_before);
  EXPECT_EQ(ListDirectory(top.Join(in)), link_folder_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkTest, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                           return std::string(info.param.name);
                         });

// A group nobody is not in, other than nobody's own: where a file of that group with the
// set-group-id bit runs, it runs with that group.
bool GroupWithoutNobody(gid_t* found) {
  for (gid_t candidate : {gid_t{4}, gid_t{0}}) {
    struct group* entry = getgrgid(candidate);
    if (entry == nullptr) continue;
    bool member = false;
    for (char** name = entry->gr_mem; *name != nullptr; ++name) {
      member = member || std::strcmp(*name, "nobody") == 0;
    }
    if (!member) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

// nobody's program: opens `path` to write and writes kAttackerBytes at its start. Where the
// open would wait (a lease on the file), it waits until the system breaks the lease
// (lease-break-time), for a bounded time, while the run stays paused: so it gets in before the
// run goes on, as a program that waited long enough would.
class Attacker {
 public:
  Attacker() = default;
  ~Attacker() { Wait(); }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Starts it; returns once it wrote, or once it could not.
  void Start(const std::string& path) {
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      BecomeNobody();
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      bool waits = fd < 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
      auto write_bytes = [&fd] {
        ssize_t size = static_cast<ssize_t>(kAttackerBytes.size());
        return fd >= 0 && pwrite(fd, kAttackerBytes.data(), kAttackerBytes.size(), 0) == size;
      };
      if (waits) {
        alarm(5);
        fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      }
      bool written = write_bytes();
      char tried = 0;
      if (write(ready[1], &tried, 1) != 1) _exit(3);
      close(ready[1]);
      _exit(written ? 0 : 1);
    }
    close(ready[1]);
    char tried = 0;
    ssize_t count = read(ready[0], &tried, 1);
    close(ready[0]);
    ASSERT_GT(pid_, 0);
    ASSERT_EQ(count, 1) << "the other user's program did not start";
  }

  // Waits for its end; true where it wrote its bytes.
  bool Wait() {
    if (pid_ <= 0) return false;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
};

// Runs the fault-walk build as root on nobody's set-group-id script of `group`, in new folders,
// stopped before its call numbered `call`, where nobody's program writes into the new file if
// there is one then (`*attacked`), and checks the run; `*paused` tells whether it reached that
// call. With `linked`, the script is also given a second name there, so that its names are not
// exchanged and the new content is copied into it instead. With `roots`, the script is root's,
// of root's group, and an ACL lets nobody write it, which the new file takes before its mode.
void AttackBeforeCall(long call, gid_t group, bool linked, bool roots, bool* paused,
                      bool* attacked) {
  ScopedTempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  std::string folder = top.Join("work");
  std::string target = folder + "/tool.pl";
  ASSERT_NO_FATAL_FAILURE(MakeFolder(folder, 0755, 0));
  ASSERT_NO_FATAL_FAILURE(MakeFile(target, kScript, 02775, roots ? 0 : kNobody, roots ? 0 : group));
  if (roots) RunCommand({"setfacl", "-m", "u:nobody:rw", target});
  ASSERT_EQ(LstatOf(target).st_mode & 02000, 02000u);
  std::string log = top.Join("calls.log");
  ProcessOptions options = ToolOptions(folder, "tool.pl");
  options.argv[0] = FaultWalkProgram();
  options.environment.push_back("FIRSTLINE_FAULT_LOG=" + log);
  options.environment.push_back("FIRSTLINE_FAULT_TARGET=" + target);
  Attacker attacker;
  std::string attacked_name;
  PausedRun run = RunPausedAt(options, call, [&] {
    for (const std::string& name : ListDirectory(folder)) {
      if (name.rfind(".tool.pl.", 0) == 0) {
        attacked_name = name;
        attacker.Start(folder + "/" + name);
        if (linked) {
          EXPECT_EQ(link(target.c_str(), (folder + "/linked.pl").c_str()), 0);
        }
        return;
      }
    }
  });
  bool written = attacker.Wait();
  *paused = run.paused;
  *attacked = *attacked || !attacked_name.empty();
  SCOPED_TRACE("before call " + std::to_string(call) + ": " + LoggedCall(log, call) +
               (attacked_name.empty()
                    ? std::string()
                    : ", nobody opened " + attacked_name + (written ? " and wrote" : " in vain")));
  EXPECT_TRUE(run.result.status == 0 || run.result.status == 2)
      << run.result.status << "\n"
      << run.result.output << run.result.error;
  std::optional<std::string> after = ReadFileBytes(target);
  mode_t mode = LstatOf(target).st_mode & 07777;
  bool holds_bytes = after && after->find(kAttackerBytes) != std::string::npos;
  EXPECT_FALSE(holds_bytes && (mode & S_ISGID) != 0)
      << "nobody's bytes in a file of mode " << std::oct << mode << ": "
      << testing::PrintToString(after);
  std::vector<std::string> names = ListDirectory(folder);
  names.erase(std::remove(names.begin(), names.end(), "linked.pl"), names.end());
  EXPECT_EQ(names, std::vector<std::string>{"tool.pl"});
}

// The new file is made, written and given the target's set-group-id mode while nobody, who owns
// the target, tries to write into it before each call of the run; in a second walk nobody also
// gives the target a second name there, so that the new content is copied into it; in a third the
// target is root's, and an ACL lets nobody write it. The target never ends with both nobody's
// bytes and the set-group-id bit of a group nobody is not in (a write by nobody clears that bit),
// and no file is left beside it.
TEST(NewFileTest, OtherUserNeverWritesIntoASetGroupIdFile) {
  if (!IsRoot()) GTEST_SKIP() << "a set-group-id file of another group needs root to make";
  gid_t group = 0;
  if (!GroupWithoutNobody(&group)) GTEST_SKIP() << "no group without nobody";
  LeaseBreakTime break_time(1);
  if (!break_time.set()) GTEST_SKIP() << "lease-break-time cannot be set here";
  const std::pair<bool, bool> walks[] = {{false, false}, {true, false}, {false, true}};
  for (const auto& [linked, roots] : walks) {
    SCOPED_TRACE(linked ? "given a second name" : roots ? "root's, nobody in its ACL" : "nobody's");
    bool attacked = false;
    AtEveryCall([&](long call) {
      bool paused = false;
      AttackBeforeCall(call, group, linked, roots, &paused, &attacked);
      return paused && !testing::Test::HasFatalFailure();
    });
    EXPECT_TRUE(attacked) << "no new file was ever seen beside the target";
  }
}

// Removes the folder `name` in the folder open as `parent`, with everything in it, by
// descriptors, so that no path grows past what the system takes.
void RemoveTreeAt(int parent, const std::string& name) {
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    std::vector<std::string> names;
    DIR* folder = fdopendir(fd);
    while (dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
      std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
    }
    for (const std::string& entry_name : names) {
      if (unlinkat(fd, entry_name.c_str(), 0) != 0 && errno == EISDIR) {
        RemoveTreeAt(fd, entry_name);
      }
    }
    if (folder != nullptr) {
      closedir(folder);
    } else {
      close(fd);
    }
  }
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The names in the folder open as `fd`, sorted, without "." and "..".
std::vector<std::string> ListFolderAt(int fd) {
  std::vector<std::string> names;
  DIR* folder = fdopendir(dup(fd));
  if (folder == nullptr) return names;
  rewinddir(folder);
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// The whole content of the file `name` in the folder open as `folder`; nothing where it cannot
// be read.
std::optional<std::string> ReadFileAt(int folder, const std::string& name) {
  int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
  return content;
}

// A chain of folders under a top folder, each with a name of 200 bytes, deeper than a path can
// name (PATH_MAX); removed by descriptors as it goes out of scope.
class DeepChain {
 public:
  DeepChain(const ScopedTempDir& top, int levels) {
    top_fd_ = open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = top_fd_;
    for (int level = 0; level < levels && fd >= 0; ++level) {
      if (mkdirat(fd, kName.c_str(), 0755) != 0) break;
      fd = openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) fds_.push_back(fd);
    }
    depth_ = top.path().size() + fds_.size() * (kName.size() + 1);
  }
  ~DeepChain() {
    for (int fd : fds_) close(fd);
    if (top_fd_ >= 0) {
      RemoveTreeAt(top_fd_, kName);
      close(top_fd_);
    }
  }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

  // The deepest folder, open; -1 where the chain could not be made.
  int deepest() const { return fds_.empty() ? -1 : fds_.back(); }
  // The length of the deepest folder's full path.
  std::size_t depth() const { return depth_; }

 private:
  inline static const std::string kName = std::string(200, 'd');
  int top_fd_ = -1;
  std::vector<int> fds_;
  std::size_t depth_ = 0;
};

// A script more than PATH_MAX bytes deep is rewritten by its own short name from its folder: the
// run needs no full path to reach it, and leaves nothing beside it.
TEST(CurrentFolderTest, ScriptDeeperThanAPathCanNameIsRewritten) {
  ScopedTempDir top;
  DeepChain chain(top, 24);
  int deepest = chain.deepest();
  ASSERT_GE(deepest, 0) << std::strerror(errno);
  ASSERT_GT(chain.depth(), static_cast<std::size_t>(PATH_MAX));
  int fd = openat(deepest, "x.pl", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, kScript.data(), kScript.size()), static_cast<ssize_t>(kScript.size()));
  close(fd);
  ProcessOptions options = ToolOptions(top.path(), "x.pl");
  options.in_child = [deepest] {
    if (fchdir(deepest) != 0) _exit(125);
  };
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << result.output << result.error;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(ReadFileAt(deepest, "x.pl"), kRewritten);
  EXPECT_EQ(ListFolderAt(deepest), std::vector<std::string>{"x.pl"});
}

// Runs the tool as nobody from the folder `start` on `argument`, which names x.pl in `folder`:
// the script is rewritten, nothing is said, and nothing is left beside it.
void ExpectRewrittenAsNobody(const std::string& start, const std::string& argument,
                             const std::string& folder) {
  ProcessOptions options = ToolOptions(start, argument);
  options.in_child = BecomeNobody;
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << result.output << result.error;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(ReadFileBytes(folder + "/x.pl"), kRewritten);
  EXPECT_EQ(ListDirectory(folder), std::vector<std::string>{"x.pl"});
}

// nobody runs the tool on its own script in its own folder a/b, inside root's folder a, which
// nobody may not search: the run needs no path through a, and leaves nothing beside the script.
TEST(CurrentFolderTest, ScriptUnderAFolderTheUserMayNotSearchIsRewritten) {
  if (!IsRoot()) GTEST_SKIP() << "folders of root and of nobody need root to make";
  ScopedTempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(MakeFolder(top.Join("a"), 0700, 0));
  std::string folder = top.Join("a/b");
  ASSERT_NO_FATAL_FAILURE(MakeFolder(folder, 0755, kNobody));
  ASSERT_NO_FATAL_FAILURE(MakeFile(folder + "/x.pl", kScript, 0644, kNobody, kNobody));
  // The child enters a/b as root, then becomes nobody there.
  ExpectRewrittenAsNobody(folder, "x.pl", folder);
  EXPECT_EQ(LstatOf(folder + "/x.pl").st_uid, kNobody);
}

// A user's script in a folder of root's that the user may search but not read (mode 0711, as a
// home folder often is) is found through that folder and rewritten in place, since no new file
// can be made beside it.
TEST(CurrentFolderTest, ScriptInAFolderTheUserMayOnlySearchIsRewritten) {
  if (!IsRoot()) GTEST_SKIP() << "folders of root and files of nobody need root to make";
  // Without O_PATH a folder is held open to be read, which this one may not be.
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": a folder held must be readable";
  ScopedTempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  std::string folder = top.Join("home");
  ASSERT_NO_FATAL_FAILURE(MakeFolder(folder, 0711, 0));
  ASSERT_NO_FATAL_FAILURE(MakeFile(folder + "/x.pl", kScript, 0644, kNobody, kNobody));
  ExpectRewrittenAsNobody(top.path(), "home/x.pl", folder);
}

}  // namespace
}  // namespace firstline::test
