// The link seam of the fault walk. The fault-walk build of firstline is linked with
// `ld --wrap=NAME` for each system call its platform layer makes, so that every such call comes
// here first: each one is counted and logged with what it works on, and the one numbered by
// FIRSTLINE_FAIL_AT fails the way the system reports that failure. Memory allocations are
// counted with them and fail by throwing std::bad_alloc. The shipped program is linked without
// any of this.
//
// Environment: FIRSTLINE_FAIL_AT (the numbers of the calls to fail, from 1, separated by commas;
// none when unset),
// FIRSTLINE_PAUSE_AT (the number of a call to stop the process before, with SIGSTOP, so that a
// test can change the files under it and let it go on),
// FIRSTLINE_FAULT_LOG (a file to append "number call object" lines to), FIRSTLINE_FAULT_TARGET
// (the absolute path of the target file, so that calls on it are logged as "target").
//
// The calls wrapped are those of the build's platform files (tests/CMakeLists.txt): with
// FIRSTLINE_LINUX_CALLS, those only Linux offers; without, the portable stand-ins'.
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_close(int fd);
int __real_fstat(int fd, struct stat* info);
int __real_fcntl(int fd, int command, ...);
char* __real_getcwd(char* buffer, size_t size);
int __real_faccessat(int directory, const char* path, int mode, int flags);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_fchmod(int fd, mode_t mode);
int __real_fsync(int fd);
int __real_openat(int directory, const char* path, int flags, ...);
int __real_fstatat(int directory, const char* path, struct stat* info, int flags);
int __real_unlinkat(int directory, const char* path, int flags);
ssize_t __real_readlinkat(int directory, const char* path, char* buffer, size_t size);
int __real_getrlimit(int resource, struct rlimit* limit);
off_t __real_lseek(int fd, off_t offset, int whence);
int __real_ftruncate(int fd, off_t length);
char* __real_setlocale(int category, const char* locale);
#if FIRSTLINE_LINUX_CALLS
ssize_t __real_flistxattr(int fd, char* names, size_t size);
ssize_t __real_fgetxattr(int fd, const char* name, void* value, size_t size);
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
int __real_fremovexattr(int fd, const char* name);
int __real_syncfs(int fd);
int __real_fstatfs(int fd, struct statfs* facts);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_renameat2(int from_directory, const char* from, int to_directory, const char* to,
                     unsigned int flags);
long __real_syscall(long number, long a, long b, long c, long d, long e, long f);
ssize_t __real_getrandom(void* buffer, size_t size, unsigned int flags);
int __real_sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags);
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
ssize_t __real_readlink(const char* path, char* buffer, size_t size);
#else
int __real_getentropy(void* buffer, size_t size);
#endif
}

namespace {

// Reads the link `path` for the log, past the seam where the platform layer's readlink is wrapped.
ssize_t ReadLinkForLog(const char* path, char* buffer, size_t size) {
#if FIRSTLINE_LINUX_CALLS
  return __real_readlink(path, buffer, size);
#else
  return readlink(path, buffer, size);
#endif
}

long g_calls = 0;
bool g_logging = false;  // Set while a log line is made, whose own calls are not counted.

long NumberFromEnvironment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? atol(value) : 0L;
}

// True when call number `call` is one of those FIRSTLINE_FAIL_AT names ("12" or "12,15").
bool FailsAt(long call) {
  const char* value = getenv("FIRSTLINE_FAIL_AT");
  while (value != nullptr && *value != '\0') {
    char* end = nullptr;
    if (strtol(value, &end, 10) == call) return true;
    value = *end == ',' ? end + 1 : nullptr;
  }
  return false;
}

long PauseAt() {
  static const long pause_at = NumberFromEnvironment("FIRSTLINE_PAUSE_AT");
  return pause_at;
}

// What a path names, as the log calls it.
const char* ClassifyPath(const char* path) {
  const char* target = getenv("FIRSTLINE_FAULT_TARGET");
  char resolved[PATH_MAX];
  if (target != nullptr && realpath(path, resolved) != nullptr && strcmp(resolved, target) == 0) {
    return "target";
  }
  const char* slash = strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  if (strstr(name, ".old-") != nullptr) return "kept";  // The copy of the old content.
  if (name[0] == '.' && name[1] != '\0' && strcmp(name, "..") != 0) return "scratch";
  if (strcmp(path, "/dev/null") == 0) return "null";
  if (strncmp(path, "/proc/", 6) == 0) return "proc";
  struct stat info {};
  if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return "directory";
  return "other";
}

const char* ClassifyDescriptor(int fd) {
  static const char* const kStandard[] = {"stdin", "stdout", "stderr"};
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  static char path[PATH_MAX];
  ssize_t length = ReadLinkForLog(link, path, sizeof path - 1);
  if (length <= 0) return fd >= 0 && fd <= 2 ? kStandard[fd] : "closed";
  path[length] = '\0';
  if (fd >= 0 && fd <= 2 && strcmp(path, "/dev/null") != 0) return kStandard[fd];
  return ClassifyPath(path);
}

void AppendToLog(const char* call, const char* object) {
  const char* log = getenv("FIRSTLINE_FAULT_LOG");
  if (log == nullptr) return;
  char line[256];
  int length = snprintf(line, sizeof line, "%ld %s %s\n", g_calls, call, object);
  int fd = __real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (__real_write(fd, line, static_cast<size_t>(length)) < 0) {
  }
  __real_close(fd);
}

// Counts a call and tells whether it is the one to fail. `object` is worked out only for the log.
template <typename Classify>
bool ShouldFail(const char* call, Classify classify) {
  if (g_logging) return false;
  g_logging = true;
  ++g_calls;
  AppendToLog(call, classify());
  g_logging = false;
  if (g_calls == PauseAt()) raise(SIGSTOP);
  return FailsAt(g_calls);
}

bool PathFails(const char* call, const char* path) {
  return ShouldFail(call, [&] { return ClassifyPath(path); });
}

bool DescriptorFails(const char* call, int fd) {
  return ShouldFail(call, [&] { return ClassifyDescriptor(fd); });
}

// The path of `path` in the folder open as `directory`, for the log.
const char* PathAt(int directory, const char* path) {
  if (directory == AT_FDCWD || path[0] == '/') return path;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
  static char joined[PATH_MAX];
  ssize_t length = ReadLinkForLog(link, joined, sizeof joined - 1);
  if (length <= 0) return path;
  snprintf(joined + length, sizeof joined - static_cast<size_t>(length), "/%s", path);
  return joined;
}

// A call on `path` in the folder open as `directory`; on the folder itself where `path` is empty.
bool PathAtFails(const char* call, int directory, const char* path) {
  if (path[0] == '\0') return DescriptorFails(call, directory);
  return ShouldFail(call, [&] { return ClassifyPath(PathAt(directory, path)); });
}

// Makes the failing call report `error` the way the system does: -1 and errno.
int Failed(int error) {
  errno = error;
  return -1;
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  if (PathFails("open", path)) return Failed(EACCES);
  return __real_open(path, flags, mode);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (DescriptorFails("read", fd)) return Failed(EIO);
  return __real_read(fd, buffer, size);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (DescriptorFails("write", fd)) return Failed(ENOSPC);
  return __real_write(fd, data, size);
}

int __wrap_close(int fd) {
  // The descriptor is released even when closing it fails, as on Linux.
  bool fails = DescriptorFails("close", fd);
  int result = __real_close(fd);
  return fails ? Failed(EIO) : result;
}

int __wrap_fstat(int fd, struct stat* info) {
  if (DescriptorFails("fstat", fd)) return Failed(EIO);
  return __real_fstat(fd, info);
}

int __wrap_fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  long argument = va_arg(arguments, long);
  va_end(arguments);
  if (DescriptorFails("fcntl", fd)) return Failed(EBADF);
  return __real_fcntl(fd, command, argument);
}

char* __wrap_getcwd(char* buffer, size_t size) {
  if (ShouldFail("getcwd", [] { return "directory"; })) {
    errno = ENOENT;
    return nullptr;
  }
  return __real_getcwd(buffer, size);
}

int __wrap_faccessat(int directory, const char* path, int mode, int flags) {
  if (PathFails("faccessat", path)) return Failed(EACCES);
  return __real_faccessat(directory, path, mode, flags);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
  if (DescriptorFails("fchown", fd)) return Failed(EPERM);
  return __real_fchown(fd, owner, group);
}

int __wrap_fchmod(int fd, mode_t mode) {
  if (DescriptorFails("fchmod", fd)) return Failed(EPERM);
  return __real_fchmod(fd, mode);
}

#if FIRSTLINE_LINUX_CALLS
ssize_t __wrap_flistxattr(int fd, char* names, size_t size) {
  if (DescriptorFails("flistxattr", fd)) return Failed(EIO);
  return __real_flistxattr(fd, names, size);
}

ssize_t __wrap_fgetxattr(int fd, const char* name, void* value, size_t size) {
  if (DescriptorFails("fgetxattr", fd)) return Failed(EIO);
  return __real_fgetxattr(fd, name, value, size);
}

// A new file refuses an attribute as it does one the process may not set.
int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (DescriptorFails("fsetxattr", fd)) return Failed(EPERM);
  return __real_fsetxattr(fd, name, value, size, flags);
}

int __wrap_fremovexattr(int fd, const char* name) {
  if (DescriptorFails("fremovexattr", fd)) return Failed(EPERM);
  return __real_fremovexattr(fd, name);
}
#endif

int __wrap_fsync(int fd) {
  if (DescriptorFails("fsync", fd)) return Failed(EIO);
  return __real_fsync(fd);
}

#if FIRSTLINE_LINUX_CALLS
int __wrap_fstatfs(int fd, struct statfs* facts) {
  if (DescriptorFails("fstatfs", fd)) return Failed(EIO);
  return __real_fstatfs(fd, facts);
}

int __wrap_syncfs(int fd) {
  if (DescriptorFails("syncfs", fd)) return Failed(EIO);
  return __real_syncfs(fd);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (DescriptorFails("ioctl", fd)) return Failed(ENOTTY);
  return __real_ioctl(fd, request, argument);
}

int __wrap_renameat2(int from_directory, const char* from, int to_directory, const char* to,
                     unsigned int flags) {
  if (PathAtFails("renameat2", to_directory, to)) return Failed(EIO);
  return __real_renameat2(from_directory, from, to_directory, to, flags);
}
#endif

int __wrap_openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  if (PathAtFails("openat", directory, path)) return Failed(EACCES);
  return __real_openat(directory, path, flags, mode);
}

int __wrap_fstatat(int directory, const char* path, struct stat* info, int flags) {
  if (PathAtFails("fstatat", directory, path)) return Failed(EIO);
  return __real_fstatat(directory, path, info, flags);
}

int __wrap_unlinkat(int directory, const char* path, int flags) {
  if (PathAtFails("unlinkat", directory, path)) return Failed(EIO);
  return __real_unlinkat(directory, path, flags);
}

ssize_t __wrap_readlinkat(int directory, const char* path, char* buffer, size_t size) {
  if (PathAtFails("readlinkat", directory, path)) return Failed(EACCES);
  return __real_readlinkat(directory, path, buffer, size);
}

#if FIRSTLINE_LINUX_CALLS
// The one call made through syscall(), openat2, the C library having no function for it, is
// counted as the folder it opens.
long __wrap_syscall(long number, long a, long b, long c, long d, long e, long f) {
  if (number == SYS_openat2 &&
      PathAtFails("openat2", static_cast<int>(a), reinterpret_cast<const char*>(b))) {
    return Failed(EACCES);
  }
  return __real_syscall(number, a, b, c, d, e, f);
}
#endif

off_t __wrap_lseek(int fd, off_t offset, int whence) {
  if (DescriptorFails("lseek", fd)) return Failed(EIO);
  return __real_lseek(fd, offset, whence);
}

int __wrap_ftruncate(int fd, off_t length) {
  if (DescriptorFails("ftruncate", fd)) return Failed(EIO);
  return __real_ftruncate(fd, length);
}

#if FIRSTLINE_LINUX_CALLS
// Taking room for a file fails as on a full disk.
int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
  if (DescriptorFails("fallocate", fd)) return Failed(ENOSPC);
  return __real_fallocate(fd, mode, offset, length);
}

ssize_t __wrap_readlink(const char* path, char* buffer, size_t size) {
  if (PathFails("readlink", path)) return Failed(EACCES);
  return __real_readlink(path, buffer, size);
}

// Random numbers fail as early at boot, before the pool is ready.
ssize_t __wrap_getrandom(void* buffer, size_t size, unsigned int flags) {
  if (ShouldFail("getrandom", [] { return "random"; })) return Failed(EAGAIN);
  return __real_getrandom(buffer, size, flags);
}
#else
// Random numbers fail as where the system has none to give.
int __wrap_getentropy(void* buffer, size_t size) {
  if (ShouldFail("getentropy", [] { return "random"; })) return Failed(EIO);
  return __real_getentropy(buffer, size);
}
#endif

int __wrap_getrlimit(int resource, struct rlimit* limit) {
  if (ShouldFail("getrlimit", [] { return "limit"; })) return Failed(EINVAL);
  return __real_getrlimit(resource, limit);
}

#if FIRSTLINE_LINUX_CALLS
int __wrap_sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags) {
  if (DescriptorFails("sync_file_range", fd)) return Failed(EIO);
  return __real_sync_file_range(fd, offset, size, flags);
}
#endif

char* __wrap_setlocale(int category, const char* locale) {
  if (ShouldFail("setlocale", [] { return "locale"; })) return nullptr;
  return __real_setlocale(category, locale);
}

}  // extern "C"

// Allocations are counted with the system calls; the failing one throws as exhausted memory does.
void* operator new(std::size_t size) {
  if (ShouldFail("new", [] { return "memory"; })) throw std::bad_alloc();
  void* block = malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// The same for an allocation that reports exhausted memory with a null pointer.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail("new", [] { return "memory"; })) return nullptr;
  return malloc(size != 0 ? size : 1);
}

void operator delete(void* block) noexcept { free(block); }

void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }

void operator delete(void* block, std::size_t) noexcept { free(block); }
