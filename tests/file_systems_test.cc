// The built program on each file system it meets in use: ext4 (also with data=journal), XFS,
// Btrfs, tmpfs, an overlay over files of its lower layer only, a read-only bind mount, and
// through FUSE FAT, exFAT and NTFS, each mounted from a small sparse image where it needs one.
// One table of cases runs on every one of them, less the cases a file system cannot hold (hard
// links, extended attributes, ACLs, permission bits), and every file's bytes, the status, the
// messages and the folder's names afterwards are compared.
//
// Everything is mounted in a mount namespace of the test's own, on a tmpfs of its own that holds
// the images, the layers and the folders: should the test die, even by SIGKILL, the system unmounts
// all of it as the namespace ends, the loop devices detach themselves (they are attached to clear
// on their last close) and the FUSE programs, started in the foreground, die with the test. A file
// system the machine cannot mount (no root, no loop device, no FUSE, no kernel support, a program
// missing) is skipped with the reason, and the run ends by naming those that ran and those skipped.
// The namespace's /tmp is the test's own; a program under test built below /tmp is bound into it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace firstline::test {
namespace {

const std::string kUnendedScript = kPerl + "\nprint 1;\nexit;";
const std::string kUnendedScriptRewritten = kNewLine + "\nprint 1;\nexit;\n";
const std::string kWriteFailed = std::string(kWriteFailedMessage.utf8) + "\n";

// The size of every image: sparse, so only what mkfs writes takes room; XFS needs 300 MiB.
constexpr off_t kImageSize = 320 << 20;

// The extended attribute and the ACL entry given to a file, which must stay with it.
const std::string kAttributeName = "user.firstline";
const std::string kAclEntry = "u:nobody:r";

// What hard links become on a file system.
enum class Links {
  kNone,    // There are none.
  kShared,  // Every name of a file shows what is written through any of them.
  // A write through one name copies the file to the upper layer under that name alone (an overlay
  // without an index), so the other name keeps showing the lower layer's file.
  kSplitByWrite,
};

// What a file system keeps of a file besides its content.
struct Keeps {
  Links links = Links::kNone;
  bool attributes = false;  // user.* extended attributes.
  bool acls = false;        // POSIX ACLs.
  bool modes = false;       // Permission bits.
};

constexpr Keeps kEverything = {Links::kShared, true, true, true};

// How a file system is made and mounted.
enum class Kind {
  kImage,          // mkfs on an image, mounted by the kernel through a loop device.
  kTmpfs,          // A tmpfs of its own.
  kOverlay,        // An overlay whose files are all in its lower layer.
  kReadOnlyBind,   // A folder bind-mounted read-only.
  kFuseImage,      // mkfs on an image, mounted by a FUSE program that opens the image.
  kFuseLoopImage,  // The same, for a FUSE program that needs a block device.
};

// A file system of the table: how it is made, and what it keeps.
struct FileSystem {
  const char* name;   // Test name, letters and digits.
  const char* shown;  // How the summary names it.
  Kind kind;
  Keeps keeps;
  std::vector<std::string> make;  // mkfs and its options, the image following.
  std::string type;               // The kernel's name of the file system, where it mounts it.
  std::string options;            // The kernel mount's data.
  // The FUSE program in the foreground and its options, the image (or device) and mount point
  // following.
  std::vector<std::string> daemon;
  bool read_only = false;
};

void PrintTo(const FileSystem& file_system, std::ostream* out) { *out << file_system.shown; }

const FileSystem kFileSystems[] = {
    {.name = "Ext4",
     .shown = "ext4",
     .kind = Kind::kImage,
     .keeps = kEverything,
     .make = {"mkfs.ext4", "-q", "-F"},
     .type = "ext4"},
    {.name = "Ext4DataJournal",
     .shown = "ext4 (data=journal)",
     .kind = Kind::kImage,
     .keeps = kEverything,
     .make = {"mkfs.ext4", "-q", "-F"},
     .type = "ext4",
     .options = "data=journal"},
    {.name = "Xfs",
     .shown = "xfs",
     .kind = Kind::kImage,
     .keeps = kEverything,
     .make = {"mkfs.xfs", "-q", "-f"},
     .type = "xfs"},
    {.name = "Btrfs",
     .shown = "btrfs",
     .kind = Kind::kImage,
     .keeps = kEverything,
     .make = {"mkfs.btrfs", "-q", "-f"},
     .type = "btrfs"},
    {.name = "Tmpfs",
     .shown = "tmpfs",
     .kind = Kind::kTmpfs,
     .keeps = kEverything,
     .type = "tmpfs"},
    {.name = "Overlay",
     .shown = "overlayfs",
     .kind = Kind::kOverlay,
     .keeps = {Links::kSplitByWrite, true, true, true},
     .type = "overlay"},
    // The folder bound is one of the tmpfs that holds everything of a file system's test.
    {.name = "ReadOnlyBind",
     .shown = "read-only bind mount",
     .kind = Kind::kReadOnlyBind,
     .keeps = kEverything,
     .read_only = true},
    // fusefat writes only with rw+; each FUSE program stays in the foreground.
    {.name = "Fat",
     .shown = "FAT (fusefat)",
     .kind = Kind::kFuseImage,
     .make = {"mkfs.fat"},
     .daemon = {"fusefat", "-f", "-o", "rw+"}},
    {.name = "Exfat",
     .shown = "exFAT (exfat-fuse)",
     .kind = Kind::kFuseLoopImage,
     .make = {"mkfs.exfat"},
     .daemon = {"mount.exfat-fuse", "-d"}},
    // ntfs-3g keeps permission bits with `permissions`; Debian's build keeps no POSIX ACL.
    {.name = "Ntfs",
     .shown = "NTFS (ntfs-3g)",
     .kind = Kind::kFuseImage,
     .keeps = {Links::kShared, true, false, true},
     .make = {"mkntfs", "-F", "-Q", "-q"},
     .daemon = {"ntfs-3g", "-o", "no_detach,permissions"}},
};

// One file of a case: its content before and after (no value: unchanged), and what it carries.
struct CaseFile {
  std::string name;
  std::string before;
  std::optional<std::string> after;
  std::string second_name;  // A hard link made to it.
  bool attribute = false;   // It has kAttributeName.
  bool acl = false;         // It has kAclEntry.
  bool mode_444 = false;    // Nobody may write it.
};

// Files given to one run, in their order, what the run prints and its status; on a read-only
// mount every file stays as it is and the status is 2 wherever a file is to be written.
struct FileCase {
  const char* name;
  std::vector<CaseFile> files;
  std::string output;
  int status = 0;
};

std::vector<CaseFile> TwentyScripts() {
  std::vector<CaseFile> files;
  for (int i = 1; i <= 20; ++i) {
    files.push_back({"f" + std::to_string(i) + ".pl", kUnendedScript, kUnendedScriptRewritten});
  }
  return files;
}

const FileCase kFileCases[] = {
    {"Match", {{"a.pl", kUnendedScript, kUnendedScriptRewritten}}},
    {"NoMatch", {{"b.pl", "#!/bin/sh\necho 1\n"}}},
    {"CrLfLineEnds",
     {{"c.pl", kPerl + "\r\nprint 1;\r\nexit;\r\n", kNewLine + "\nprint 1;\nexit;\n"}}},
    {"TwentyFilesInOneRun", TwentyScripts()},
    {"HardLinked", {{"linked.pl", kUnendedScript, kUnendedScriptRewritten, "second.pl"}}},
    {"ExtendedAttribute",
     {{.name = "attr.pl",
       .before = kUnendedScript,
       .after = kUnendedScriptRewritten,
       .attribute = true}}},
    {"Acl",
     {{.name = "acl.pl", .before = kUnendedScript, .after = kUnendedScriptRewritten, .acl = true}}},
    {"Mode444",
     {{.name = "locked.pl", .before = kUnendedScript, .mode_444 = true}},
     kWriteFailed,
     2},
};

// True when `keeps` holds what every file of `file_case` needs.
bool Holds(const Keeps& keeps, const FileCase& file_case) {
  return std::all_of(file_case.files.begin(), file_case.files.end(), [&](const CaseFile& file) {
    return (file.second_name.empty() || keeps.links != Links::kNone) &&
           (!file.attribute || keeps.attributes) && (!file.acl || keeps.acls) &&
           (!file.mode_444 || keeps.modes);
  });
}

// The file systems that ran their cases, and those skipped with the reason.
std::vector<std::string> ran_file_systems;
std::vector<std::string> skipped_file_systems;

// Whether the test has a mount namespace of its own, or why not.
std::string no_namespace_reason = "the mount namespace was not made";

// Makes the test's mount namespace, its mounts seen by no other process, with a /tmp of its own,
// a tmpfs, so that not even a folder of the test outlives it; and ends the run with the summary
// of what ran and what was skipped.
class FileSystemsRun : public testing::Environment {
 public:
  void SetUp() override {
    if (geteuid() != 0) {
      no_namespace_reason = "mounting needs root";
    } else if (unshare(CLONE_NEWNS) != 0) {
      no_namespace_reason = std::string("no mount namespace: ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      no_namespace_reason = std::string("mounts would reach the system: ") + std::strerror(errno);
    } else if (!MountPrivateTmp()) {
      no_namespace_reason = std::string("no tmpfs for /tmp: ") + std::strerror(errno);
    } else {
      no_namespace_reason.clear();
    }
  }
  void TearDown() override {
    std::cout << "File systems that ran: " << ran_file_systems.size() << " ("
              << Joined(ran_file_systems) << "); skipped: " << skipped_file_systems.size() << " ("
              << Joined(skipped_file_systems) << ")\n";
    if (ran_file_systems.empty()) std::cout << "No file system could be mounted\n";
  }

 private:
  // Mounts a tmpfs of the namespace's own on /tmp. A program under test built below /tmp (a clone
  // checked out there) stays reachable at its own path: its folder, held open before /tmp is
  // covered, is bound again at that path in the new /tmp.
  static bool MountPrivateTmp() {
    std::string program = ProgramUnderTest();
    std::string folder = program.substr(0, program.rfind('/'));
    bool under_tmp = folder.rfind("/tmp/", 0) == 0;
    int held = under_tmp ? open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (under_tmp && held < 0) return false;
    bool mounted = mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
    if (mounted && under_tmp) {
      std::string made;
      for (std::size_t at = 1; mounted && at != std::string::npos; at = folder.find('/', at + 1)) {
        made = folder.substr(0, folder.find('/', at + 1));
        mounted = mkdir(made.c_str(), 0755) == 0 || errno == EEXIST;
      }
      std::string source = "/proc/self/fd/" + std::to_string(held);
      mounted = mounted && mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    if (held >= 0) close(held);
    return mounted;
  }

  static std::string Joined(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : "; ") + name;
    return joined;
  }
};

testing::Environment* const kRun = testing::AddGlobalTestEnvironment(new FileSystemsRun);

// The path of the program `name` on the PATH or in the system's folders; empty when there is none.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = folder + "/" + name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// True when `path` is a mount point of this process's namespace.
bool IsMounted(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    if (field == path) return true;
  }
  return false;
}

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Runs a command that makes or mounts something; on failure, `reason` tells what it said.
bool RunTool(std::vector<std::string> argv, std::string* reason) {
  std::string program = FindProgram(argv[0]);
  if (program.empty()) {
    *reason = argv[0] + " is not installed";
    return false;
  }
  ProcessOptions options;
  options.argv = argv;
  options.argv[0] = program;
  options.directory.assign(1, '/');
  options.input = std::nullopt;
  ProcessResult result = RunProcess(options);
  if (result.status != 0) {
    *reason = argv[0] + " ended with status " + std::to_string(result.status) + ": " + result.error;
  }
  return result.status == 0;
}

// Attaches a free loop device to `image`, named in `device`, to detach itself once nothing holds it
// open: once the file system on it is unmounted, or at once if it never is mounted. Returns the
// device open, or -1, with in `reason` why.
int AttachLoop(const std::string& image, std::string* device, std::string* reason) {
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    *reason = Failed("no loop devices: /dev/loop-control");
    return -1;
  }
  int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
  int loop = -1;
  // Another process may take the free device first: then the next one is asked for.
  for (int attempt = 0; attempt < 20 && backing >= 0 && loop < 0; ++attempt) {
    int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    *device = "/dev/loop" + std::to_string(number);
    loop = open(device->c_str(), O_RDWR | O_CLOEXEC);
    loop_config config{};
    config.fd = static_cast<__u32>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (loop >= 0 && ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
      close(loop);
      loop = -1;
    }
  }
  if (loop < 0) *reason = Failed("no free loop device");
  if (backing >= 0) close(backing);
  close(control);
  return loop;
}

// Mounts each file system in a folder of a tmpfs of the test's own, runs the cases on it, and
// unmounts all of it again, even after a failed check.
class FileSystemTest : public testing::TestWithParam<FileSystem> {
 protected:
  void SetUp() override {
    const FileSystem& file_system = GetParam();
    std::string reason = no_namespace_reason;
    bool fuse = file_system.kind == Kind::kFuseImage || file_system.kind == Kind::kFuseLoopImage;
    if (reason.empty() && fuse && access("/dev/fuse", R_OK | W_OK) != 0) {
      reason = Failed("no FUSE: /dev/fuse");
    }
    if (reason.empty()) Mount("tmpfs", scratch_.path(), "tmpfs", 0, "", &reason);
    if (reason.empty()) {
      mount_point_ = scratch_.Join("mnt");
      files_root_ = file_system.kind == Kind::kOverlay        ? scratch_.Join("lower")
                    : file_system.kind == Kind::kReadOnlyBind ? scratch_.Join("source")
                                                              : mount_point_;
      for (const std::string& folder : {mount_point_, files_root_}) mkdir(folder.c_str(), 0755);
      if (files_root_ == mount_point_) MountFileSystem(&reason);
    }
    if (!reason.empty()) {
      skipped_file_systems.push_back(std::string(file_system.shown) + ": " + reason);
      GTEST_SKIP() << file_system.shown << ": " << reason;
    }
  }

  void TearDown() override {
    for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) {
      // A file system that is still held after the runs ended is let go of lazily, and counts as
      // a failure: the tool must leave nothing that holds one.
      if (umount2(mount->path.c_str(), 0) != 0) {
        ADD_FAILURE() << Failed("cannot unmount " + mount->path);
        umount2(mount->path.c_str(), MNT_DETACH);
      }
      // Its FUSE program ends before the tmpfs that holds its image is unmounted.
      if (mount->daemon > 0) {
        kill(mount->daemon, SIGKILL);
        waitpid(mount->daemon, nullptr, 0);
      }
    }
  }

  // A file system mounted by the test, and the FUSE program that serves it, if any.
  struct Mounted {
    std::string path;
    pid_t daemon = -1;
  };

  // Mounts `source` on `target`, keeping it to unmount; on failure, `reason` tells why.
  bool Mount(const std::string& source, const std::string& target, const std::string& type,
             unsigned long flags, const std::string& data, std::string* reason) {
    if (mount(source.c_str(), target.c_str(), type.c_str(), flags, data.c_str()) != 0) {
      *reason = errno == ENODEV ? "the kernel has no " + type : Failed("cannot mount " + type);
      return false;
    }
    mounts_.push_back({target});
    return true;
  }

  // Makes the file system and mounts it on mount_point_, or (overlay, read-only bind) puts the
  // files already made under files_root_ there.
  void MountFileSystem(std::string* reason) {
    const FileSystem& file_system = GetParam();
    switch (file_system.kind) {
      case Kind::kTmpfs:
        Mount("tmpfs", mount_point_, "tmpfs", 0, "", reason);
        break;
      case Kind::kOverlay:
        MountOverlay(reason);
        break;
      case Kind::kReadOnlyBind:
        // A bind mount is made read-only by a remount of it, which adds no mount to undo.
        if (Mount(files_root_, mount_point_, "", MS_BIND, "", reason) &&
            mount(nullptr, mount_point_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                  nullptr) != 0) {
          *reason = Failed("cannot make the bind mount read-only");
        }
        break;
      case Kind::kImage:
      case Kind::kFuseImage:
      case Kind::kFuseLoopImage:
        MountImage(reason);
        break;
    }
  }

  void MountOverlay(std::string* reason) {
    std::string upper = scratch_.Join("upper");
    std::string work = scratch_.Join("work");
    for (const std::string& folder : {upper, work}) mkdir(folder.c_str(), 0755);
    Mount("overlay", mount_point_, "overlay", 0,
          "lowerdir=" + files_root_ + ",upperdir=" + upper + ",workdir=" + work, reason);
  }

  // Makes the image, mounts it, and removes its name: the mount holds it from then on.
  void MountImage(std::string* reason) {
    const FileSystem& file_system = GetParam();
    std::string image = scratch_.Join("image");
    int fd = open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, kImageSize) != 0) *reason = Failed("cannot make the image");
    if (fd >= 0) close(fd);
    std::vector<std::string> make = file_system.make;
    make.push_back(image);
    if (!reason->empty() || !RunTool(make, reason)) return;
    std::string device = image;
    int loop = -1;
    if (file_system.kind != Kind::kFuseImage) {
      loop = AttachLoop(image, &device, reason);
      if (loop < 0) return;
    }
    if (file_system.kind == Kind::kImage) {
      Mount(device, mount_point_, file_system.type, 0, file_system.options, reason);
    } else {
      StartDaemon(device, reason);
    }
    // The device is held by its file system (or its program) alone from now on.
    if (loop >= 0) close(loop);
    unlink(image.c_str());
  }

  // Starts the FUSE program in the foreground, to die with the test, and waits until its file
  // system is mounted or it ends.
  void StartDaemon(const std::string& source, std::string* reason) {
    std::vector<std::string> argv = GetParam().daemon;
    std::string program = FindProgram(argv[0]);
    if (program.empty()) {
      *reason = argv[0] + " is not installed";
      return;
    }
    argv[0] = program;
    argv.insert(argv.end(), {source, mount_point_});
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(126);
      int null = open("/dev/null", O_RDWR);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
      std::vector<char*> args;
      for (std::string& argument : argv) args.push_back(argument.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    mounts_.push_back({mount_point_, pid});
    // The mount shows in the table once the program has it; until then it runs or has failed. One
    // that neither mounts nor ends within 30 seconds is ended.
    for (int waits = 0; !IsMounted(mount_point_); ++waits) {
      bool late = waits == 3000;
      if (late) kill(pid, SIGKILL);
      int status = 0;
      if (waitpid(pid, &status, late ? 0 : WNOHANG) == pid) {
        mounts_.pop_back();
        *reason =
            argv[0] + (late ? " did not mount within 30 seconds"
                            : " ended without mounting, wait status " + std::to_string(status));
        return;
      }
      usleep(10000);
    }
  }

  // Makes the files of `file_case` in the folder `directory`.
  static void MakeFiles(const FileCase& file_case, const std::string& directory) {
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0) << Failed(directory);
    for (const CaseFile& file : file_case.files) {
      std::string path = directory + "/" + file.name;
      WriteFileBytes(path, file.before);
      if (!file.second_name.empty()) {
        ASSERT_EQ(link(path.c_str(), (directory + "/" + file.second_name).c_str()), 0)
            << Failed(path);
      }
      if (file.attribute) RunCommand({"setfattr", "-n", kAttributeName, "-v", "kept", path});
      if (file.acl) RunCommand({"setfacl", "-m", kAclEntry, path});
      if (file.mode_444) {
        ASSERT_EQ(chmod(path.c_str(), 0444), 0) << Failed(path);
      }
    }
  }

  ScopedTempDir scratch_;
  std::string mount_point_;
  std::string files_root_;  // Where the cases' files are made.
  std::vector<Mounted> mounts_;
};

// The names `file_case` leaves in its folder, sorted.
std::vector<std::string> NamesOf(const FileCase& file_case) {
  std::vector<std::string> names;
  for (const CaseFile& file : file_case.files) {
    names.push_back(file.name);
    if (!file.second_name.empty()) names.push_back(file.second_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The message the run over `file_case` on `file_system` tells where it leaves every file as it
// was, or nullptr: on a file system that can only be read, for a file it would write or could
// not; on an overlay, for a file it would write, in a build without the calls only Linux offers,
// which cannot tell the copy the overlay makes of a file opened for writing from another file.
const FixedText* RefusedWith(const FileSystem& file_system, const FileCase& file_case) {
  bool writes = std::any_of(file_case.files.begin(), file_case.files.end(),
                            [](const CaseFile& file) { return file.after.has_value(); });
  if (file_system.read_only && (writes || file_case.status != 0)) {
    return &kReadOnlyFileSystemMessage;
  }
  bool copied_up = file_system.kind == Kind::kOverlay && !kLinuxCalls;
  return copied_up && writes ? &kChangedMeanwhileMessage : nullptr;
}

// Runs the program over the files of `file_case` in `directory` and checks what it did.
void RunCase(const FileSystem& file_system, const FileCase& file_case,
             const std::string& directory) {
  SCOPED_TRACE(file_case.name);
  std::vector<std::map<std::string, std::string>> carried;
  for (const CaseFile& file : file_case.files) {
    carried.push_back(CarriedProperties(directory + "/" + file.name));
    // The file system really took what the case gave the file.
    const std::map<std::string, std::string>& has = carried.back();
    ASSERT_EQ(has.count(kAttributeName), file.attribute ? 1u : 0u) << file.name;
    ASSERT_EQ(has.count("system.posix_acl_access"), file.acl ? 1u : 0u) << file.name;
    ASSERT_TRUE(!file.mode_444 || has.at("mode") == "444") << file.name;
  }
  ProcessOptions options = ToolOptions(directory, file_case.files.front().name);
  for (std::size_t i = 1; i < file_case.files.size(); ++i) {
    options.argv.push_back(file_case.files[i].name);
  }
  options.input = std::nullopt;
  ProcessResult result = RunProcess(options);

  const FixedText* refused = RefusedWith(file_system, file_case);
  if (refused != nullptr) {
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find(TextLine(*refused)), std::string::npos);
  } else {
    EXPECT_EQ(result.status, file_case.status);
    EXPECT_EQ(result.output, file_case.output);
    EXPECT_EQ(result.error, "");
  }
  for (std::size_t i = 0; i < file_case.files.size(); ++i) {
    const CaseFile& file = file_case.files[i];
    std::string path = directory + "/" + file.name;
    std::string expected = file.after && refused == nullptr ? *file.after : file.before;
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), expected)) << file.name;
    EXPECT_EQ(CarriedProperties(path), carried[i]) << file.name;
    if (!file.second_name.empty() && file_system.keeps.links == Links::kShared) {
      EXPECT_TRUE(SameBytes(ReadFileBytes(directory + "/" + file.second_name), expected))
          << file.second_name;
    }
  }
  EXPECT_EQ(ListDirectory(directory), NamesOf(file_case));
}

// Every case the file system can hold, each in a folder of its own, each by its own run.
TEST_P(FileSystemTest, EveryCaseItHolds) {
  const FileSystem& file_system = GetParam();
  std::vector<const FileCase*> cases;
  for (const FileCase& file_case : kFileCases) {
    if (Holds(file_system.keeps, file_case)) cases.push_back(&file_case);
  }
  for (const FileCase* file_case : cases) {
    ASSERT_NO_FATAL_FAILURE(MakeFiles(*file_case, files_root_ + "/" + file_case->name));
  }
  if (files_root_ != mount_point_) {
    std::string reason;
    MountFileSystem(&reason);
    if (!reason.empty()) {
      skipped_file_systems.push_back(std::string(file_system.shown) + ": " + reason);
      GTEST_SKIP() << file_system.shown << ": " << reason;
    }
  }
  ran_file_systems.push_back(file_system.shown);
  for (const FileCase* file_case : cases) {
    RunCase(file_system, *file_case, mount_point_ + "/" + file_case->name);
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FileSystemTest, testing::ValuesIn(kFileSystems),
                         [](const testing::TestParamInfo<FileSystem>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace firstline::test
