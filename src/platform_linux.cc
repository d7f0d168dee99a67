// The calls of the platform layer that only Linux offers, each behind the narrow contract of
// platform_posix_internal.h or a function of platform.h that nothing portable can keep:
// renameat2's exchange of two names, leases, a folder's flags, the type of a file system, syncfs,
// sync_file_range, fallocate (room taken, holes punched), a clone of a file's blocks,
// copy_file_range, /proc (a file open as a path only opened again, the program's path,
// lease-break-time), openat2 without links, getrandom, the extended attributes, the heap's
// settings, the GNU linker's __executable_start and the nanoseconds of stat. Everything POSIX is in
// platform_posix.cc; platform_posix_fallback.cc stands in for this file where the build leaves it
// out. Failures are translated by platform_posix.cc's TranslateError.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "error_codes.h"
#include "platform.h"
#include "platform_posix_internal.h"

// The load address of the program, given by the linker under this reserved name.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" char __executable_start;

namespace firstline::platform {
namespace {

using posix::Fd;
using posix::FolderOf;
using posix::LastError;
using posix::Nanoseconds;

// Room for copying a file's extended attributes, as much as the system hands out at once: a
// list of names and a value are 64 KiB at most.
struct AttributeBuffers {
  char source_names[XATTR_LIST_MAX];
  char output_names[XATTR_LIST_MAX];
  char value[XATTR_SIZE_MAX];
  char present[XATTR_SIZE_MAX];
};

// Lists the names of the extended attributes of `fd`, each ending in NUL, into `names` (of
// XATTR_LIST_MAX bytes). A file system without extended attributes lists none.
bool ListAttributes(int fd, char* names, std::string_view* listed) {
  ssize_t size = flistxattr(fd, names, XATTR_LIST_MAX);
  if (size < 0 && LastError() != kNotSupported) return false;
  *listed = std::string_view(names, size < 0 ? 0 : static_cast<std::size_t>(size));
  return listed->empty() || listed->back() == '\0';
}

// Calls `visit` with each name of a list of names that end in NUL, while it returns true; false
// when it returned false.
template <typename Visit>
bool EachName(std::string_view names, Visit visit) {
  for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
    if (!visit(names.data() + start)) return false;
  }
  return true;
}

// True when the list of names that end in NUL holds `name`.
bool HasName(std::string_view names, std::string_view name) {
  return !EachName(names, [name](const char* listed) { return name != listed; });
}

// Takes from `output` each extended attribute that `names` does not hold.
bool RemoveOthers(int output, std::string_view names, AttributeBuffers& buffers) {
  std::string_view present;
  if (!ListAttributes(output, buffers.output_names, &present)) return false;
  return EachName(present, [&](const char* name) {
    return HasName(names, name) || fremovexattr(output, name) == 0;
  });
}

// Gives `output` the value of the extended attribute `name` of `source`. A value it has already
// is left as it is, so that a label both share needs no privilege to set.
bool CopyAttribute(int source, int output, const char* name, AttributeBuffers& buffers) {
  ssize_t size = fgetxattr(source, name, buffers.value, sizeof buffers.value);
  if (size < 0) return false;
  ssize_t present = fgetxattr(output, name, buffers.present, sizeof buffers.present);
  if (present == size &&
      std::memcmp(buffers.value, buffers.present, static_cast<std::size_t>(size)) == 0) {
    return true;
  }
  return fsetxattr(output, name, buffers.value, static_cast<std::size_t>(size), 0) == 0;
}

// When the last hold of a file against other programs began, on the monotonic clock.
struct timespec g_hold_began {};

// Set once the system sent the signal that another program waits for a lease of the process.
volatile sig_atomic_t g_lease_broken = 0;

void NoteLeaseBroken(int /*signal*/) { g_lease_broken = 1; }

// How long the system lets a program that opens a file wait for a lease on it, in milliseconds;
// 0 when it cannot be read.
std::int64_t LeaseBreakMilliseconds() {
  int fd = open("/proc/sys/fs/lease-break-time", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[24] = {};
  ssize_t size = read(fd, text, sizeof text - 1);
  close(fd);
  return size > 0 ? std::strtoll(text, nullptr, 10) * 1000 : 0;
}

}  // namespace

namespace posix {

void PrepareSystemSpecifics() {
  // Every file of a run takes the same blocks again (a read buffer of 64 KiB, the engine's): the
  // heap serves them and keeps what is freed, rather than mapping them, or giving them back to
  // the system, and faulting them in anew for the next file. A block of a megabyte or more (the
  // list of a long command line's arguments) is still mapped, and given back once freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  // The heap grows a megabyte at a time, which a batch of small files' entries fill only slowly:
  // the pages are taken from the system as they are touched, not as the heap grows.
  mallopt(M_TOP_PAD, 1 << 20);
  // The signal a lease's holder gets when another program waits for the file would end the
  // process: it is only noted, and the calls it interrupts go on. The checks of a hold ask the
  // system only once it came, so it must come: a parent that blocked it does not block it here.
  struct sigaction note {};
  note.sa_handler = NoteLeaseBroken;
  note.sa_flags = SA_RESTART;
  sigemptyset(&note.sa_mask);
  sigaction(SIGIO, &note, nullptr);
  sigset_t lease_signal;
  sigemptyset(&lease_signal);
  sigaddset(&lease_signal, SIGIO);
  sigprocmask(SIG_UNBLOCK, &lease_signal, nullptr);
}

int FolderLookFlags() { return O_PATH; }

// The file is opened as a path only (O_PATH), which opens nothing of the file itself.
int LookAt(int folder, const std::string& name, LookedAt* looked) {
  looked->path_fd = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (looked->path_fd < 0) return LastError();
  if (fstat(looked->path_fd, &looked->info) == 0) return kSuccess;
  int error = LastError();
  ReleaseLookedAt(looked);
  return error;
}

// Through /proc/self/fd, which reaches that very file; where /proc is missing, by its name again.
int OpenLookedAt(const LookedAt& looked, int folder, const std::string& name, int flags) {
  char proc_path[32];
  (void)std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", looked.path_fd);
  int fd = open(proc_path, flags);
  if (fd < 0 && errno == ENOENT) fd = OpenNamedAgain(folder, name, looked.info, flags);
  return fd;
}

// The link open as a path only is read through its descriptor.
ssize_t ReadLookedAtLink(const LookedAt& looked, int /*folder*/, const std::string& /*name*/,
                         char* buffer, std::size_t size) {
  return readlinkat(looked.path_fd, "", buffer, size);
}

void ReleaseLookedAt(LookedAt* looked) {
  if (looked->path_fd >= 0) close(looked->path_fd);
  looked->path_fd = -1;
}

// openat2 with RESOLVE_NO_SYMLINKS; an older kernel, or a container's filter that forbids it
// (EPERM), counts as a system without it. A folder the process may search but not read is held
// as a path only, which cannot be flushed.
int OpenFolderWithoutLinks(int base, const char* path) {
  struct open_how how {};
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd = -1;
  for (auto flags : {O_RDONLY, O_PATH}) {
    how.flags = static_cast<std::uint64_t>(flags | O_DIRECTORY | O_CLOEXEC);
    fd = static_cast<int>(syscall(SYS_openat2, base, path, &how, sizeof how));
    if (fd >= 0 || errno != EACCES) break;
  }
  if (fd < 0 && (errno == EPERM || errno == E2BIG || errno == EINVAL)) errno = ENOSYS;
  return fd;
}

int CloneFile(int from, int to) { return ioctl(to, FICLONE, from); }

ssize_t CopyFileRange(int from, off_t from_offset, int to, off_t to_offset, std::size_t length) {
  loff_t in = from_offset;
  loff_t out = to_offset;
  return copy_file_range(from, &in, to, &out, length, 0);
}

int PunchHole(int fd, off_t offset, off_t length) {
  return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
}

bool ProgramPath(std::string* path) {
  path->assign(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path->data(), path->size());
  if (length <= 0) return false;
  path->resize(static_cast<std::size_t>(length));
  return true;
}

bool SystemRandomNumbers(void* buffer, std::size_t size) {
  return getrandom(buffer, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
}

std::uintptr_t CodeBase() { return reinterpret_cast<std::uintptr_t>(&__executable_start); }

void StatTimes(const struct stat& info, std::int64_t* modified, std::int64_t* changed) {
  *modified = Nanoseconds(info.st_mtim);
  *changed = Nanoseconds(info.st_ctim);
}

}  // namespace posix

// An append-only folder takes new names but lets none go; an immutable one takes none at all.
bool FolderKeepsNames(const HeldFolder& folder) {
  int flags = 0;
  if (ioctl(Fd(folder.handle()), FS_IOC_GETFLAGS, &flags) != 0) return false;  // No flags.
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

bool CopiesUpForWriting(FileHandle handle) {
  struct statfs info {};
  return fstatfs(Fd(handle), &info) == 0 && info.f_type == OVERLAYFS_SUPER_MAGIC;
}

int HoldOthersOff(FileHandle handle) {
  // Taken first: the hold began after it, and so did any break of it.
  clock_gettime(CLOCK_MONOTONIC, &g_hold_began);
  return fcntl(Fd(handle), F_SETLEASE, F_WRLCK) == 0 ? kSuccess : LastError();
}

// A program that opens the file breaks the lease: it waits until the lease is given up, or until
// lease-break-time seconds have passed. Meanwhile the lease shows as what it is breaking to:
// F_RDLCK for a reader, which keeps writers out still, F_UNLCK for a writer, as once the wait is
// over. So a writer can have been let in only once that time has passed since the hold began.
bool WritersStillHeldOff(FileHandle handle) {
  int lease = fcntl(Fd(handle), F_GETLEASE);
  if (lease == F_WRLCK || lease == F_RDLCK) return true;
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::int64_t held = (Nanoseconds(now) - Nanoseconds(g_hold_began)) / 1000000;
  // The system counts in clock ticks: a tenth of a second covers them.
  return held + 100 < LeaseBreakMilliseconds();
}

// A lease being broken shows as what it breaks to: the hold is whole only while it shows as
// the write lease taken.
bool HoldIntact(FileHandle handle) { return fcntl(Fd(handle), F_GETLEASE) == F_WRLCK; }

void LetOthersIn(FileHandle handle) { (void)fcntl(Fd(handle), F_SETLEASE, F_UNLCK); }

// The system grants a read lease only while no process has the file open for writing (EAGAIN,
// which stands for kSharingViolation), and only to its owner or a process with CAP_LEASE.
int HoldWritersOff(FileHandle handle) {
  return fcntl(Fd(handle), F_SETLEASE, F_RDLCK) == 0 ? kSuccess : LastError();
}

bool HoldBrokenSomewhere() { return g_lease_broken != 0; }

// A lease being broken shows as what it breaks to, F_UNLCK for a writer, as once it is gone.
bool WriterWaits(FileHandle handle) { return fcntl(Fd(handle), F_GETLEASE) != F_RDLCK; }

int ReserveSpace(FileHandle handle, std::uint64_t size) {
  if (size == 0 || size > posix::kLargestOffset) {
    return kSuccess;
  }
  if (fallocate(Fd(handle), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
    return kSuccess;
  }
  // Only a missing room counts; a file system that cannot reserve (EOPNOTSUPP) is written as
  // before.
  int error = LastError();
  return error == kDiskFull ? error : kSuccess;
}

int CopyExtendedAttributes(FileHandle source, FileHandle output, bool* kept) {
  *kept = false;
  // Not zeroed: only the bytes the system writes are touched. Exhausted memory is raised.
  std::unique_ptr<AttributeBuffers> buffers(new AttributeBuffers);
  std::string_view names;
  *kept = ListAttributes(Fd(source), buffers->source_names, &names) &&
          RemoveOthers(Fd(output), names, *buffers) && EachName(names, [&](const char* name) {
            return CopyAttribute(Fd(source), Fd(output), name, *buffers);
          });
  return kSuccess;
}

// The kernel reports here a failure to write any file of the file system since the handle was
// opened (from Linux 5.8; older kernels report none). A FUSE file system's flush does not reach
// the storage behind it: its files are to be flushed each on its own, as where a failure tells
// of none.
int FlushFileSystemOf(FileHandle handle) {
  struct statfs facts;
  if (fstatfs(Fd(handle), &facts) != 0) return LastError();
  if (facts.f_type == FUSE_SUPER_MAGIC) return kNotSupported;
  return syncfs(Fd(handle)) == 0 ? kSuccess : LastError();
}

void StartWriteBack(FileHandle handle) {
  // A hint: where it fails, the final flush does all the work.
  (void)sync_file_range(Fd(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
}

int ReplaceKeepingOld(const Place& from, const Place& to, Place* displaced) {
  if (renameat2(FolderOf(from), from.name.c_str(), FolderOf(to), to.name.c_str(),
                RENAME_EXCHANGE) == 0) {
    *displaced = from;
    return kSuccess;
  }
  int error = LastError();
  switch (error) {
    // A kernel or a file system without the exchange (EINVAL, ENOSYS, EOPNOTSUPP), a name on
    // another mount (EXDEV), a mount point or a busy file (EBUSY), a sticky directory or a
    // security module that forbids it (EPERM, EACCES): nothing has moved.
    case kInvalidParameter:
    case kNotSupported:
    case kNotSameDevice:
    case kSharingViolation:
    case kAccessDenied:
      return kCannotExchange;
    default:
      return error;
  }
}

}  // namespace firstline::platform
