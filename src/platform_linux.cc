// The platform layer over Linux: POSIX calls, plus what only Linux offers (renameat2's
// exchange of two names, leases, fallocate, /proc/self/exe for the program's path, the GNU
// linker's __executable_start for its load address). Only this file, its Windows sibling and
// platform.h may include system headers. errno values are turned into error codes in TranslateError
// and nowhere else.
#include <fcntl.h>
#include <langinfo.h>
#include <linux/limits.h>
#include <linux/openat2.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "error_codes.h"
#include "platform.h"

// The load address of the program, given by the linker under this reserved name.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" char __executable_start;

namespace firstline::platform {
namespace {

// The arguments of main, kept as they are: copying them could fail before the run can report.
int g_argument_count = 0;
char** g_arguments = nullptr;

// The standard descriptors the process was started without. Their numbers are held by /dev/null
// so that no file the run opens can take them and pass for a standard stream.
bool g_standard_missing[STDERR_FILENO + 1] = {};

// The one translation of errno into error codes.
int TranslateError(int error) {
  switch (error) {
    case 0:
      return kSuccess;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    case EXDEV:
      return kNotSameDevice;
    case ETXTBSY:
    case EBUSY:
      return kSharingViolation;
    case EEXIST:
      return kFileExists;
    case EINVAL:
    case ERANGE:
      return kInvalidParameter;
    case ENOSYS:
    case EOPNOTSUPP:
      return kNotSupported;
    case EPIPE:
      return kBrokenPipe;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case EFBIG:
      return kFileTooLarge;
    case EINTR:
      return kInterrupted;
    case EIO:
      return kDeviceError;
    case ELOOP:
      return kCannotResolveName;
    case ESTALE:
      return kFileChanged;
    default:
      return kGeneralFailure;
  }
}

int LastError() { return TranslateError(errno); }

// True when the last call failed only because a signal arrived.
bool Interrupted() { return LastError() == kInterrupted; }

int Fd(FileHandle handle) { return static_cast<int>(handle); }

// A path with a NUL byte inside cannot be handed to the system without naming another file.
bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Moves a new descriptor above 0, 1 and 2, so that a file never stands in for a standard stream
// the process was started without, should /dev/null not have been there to hold their numbers.
int KeepAboveStandardDescriptors(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void FillFacts(const struct stat& info, FileFacts* facts) {
  facts->identity = IdentityOf(info);
  facts->links = static_cast<std::uint32_t>(info.st_nlink);
  facts->mode = info.st_mode & 07777;
  facts->owner = info.st_uid;
  facts->group = info.st_gid;
  facts->size = static_cast<std::uint64_t>(info.st_size);
  facts->modified = Nanoseconds(info.st_mtim);
  facts->changed = Nanoseconds(info.st_ctim);
}

// The descriptor of the folder `place` is in.
int FolderOf(const Place& place) { return Fd(place.folder->handle()); }

// The most symbolic links one name may lead through, as the system allows.
constexpr int kMostLinks = 40;

// Opens `name` in the folder `folder` as a path only (O_PATH), without following a final link,
// and takes its facts: nothing of the file itself is opened, whatever it is (a device, a FIFO).
int OpenPathOnly(int folder, const std::string& name, int* fd, struct stat* info) {
  if (name.empty() || HoldsNul(name)) return kFileNotFound;
  *fd = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (*fd < 0) return LastError();
  if (fstat(*fd, info) == 0) return kSuccess;
  int error = LastError();
  close(*fd);
  return error;
}

// Opens the regular file open as a path only as `path_fd`, named `place`, with `flags`, without
// blocking on anything: through /proc/self/fd, which reaches that very file, or where /proc is
// missing by its name again, checked to be the same file as `info` tells.
int OpenAgain(int path_fd, const Place& place, const struct stat& info, int flags) {
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  char proc_path[32];
  (void)std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", path_fd);
  int fd = open(proc_path, flags);
  if (fd < 0 && errno == ENOENT) {
    fd = openat(FolderOf(place), place.name.c_str(), flags | O_NOFOLLOW);
    struct stat opened {};
    if (fd >= 0 && (fstat(fd, &opened) != 0 || IdentityOf(opened) != IdentityOf(info))) {
      close(fd);
      errno = ESTALE;
      return -1;
    }
  }
  return fd < 0 ? fd : KeepAboveStandardDescriptors(fd);
}

// Opens the file `place` itself names with `flags` where it is a regular file, whose facts go to
// `*facts`: it is looked at first, so that nothing else (a device, a FIFO, a link) is ever
// opened. One opened to be written to blocks again, as its writes must; a file only read is left
// as it was opened: reads of a regular file wait for the disk all the same (and were that ever
// to change, one that would wait fails, which fails the reading and changes nothing).
int OpenRegularFile(const Place& place, int flags, FileHandle* handle, FileFacts* facts) {
  int path_fd = -1;
  struct stat info {};
  int error = OpenPathOnly(FolderOf(place), place.name, &path_fd, &info);
  if (error != kSuccess) return error;
  int fd = -1;
  if (!S_ISREG(info.st_mode)) {
    error = kAccessDenied;
  } else if ((fd = OpenAgain(path_fd, place, info, flags)) < 0) {
    error = LastError();
  }
  close(path_fd);
  if (error == kSuccess && (flags & O_ACCMODE) != O_RDONLY && fcntl(fd, F_SETFL, 0) != 0) {
    error = LastError();
    close(fd);
  }
  if (error != kSuccess) return error;
  FillFacts(info, facts);
  *handle = fd;
  return kSuccess;
}

// The effective user and group of the process, which it never changes: asked once.
uid_t EffectiveUser() {
  static const uid_t user = geteuid();
  return user;
}

gid_t EffectiveGroup() {
  static const gid_t group = getegid();
  return group;
}

// True when the folder `info` describes is sticky and anyone may write to it, as /tmp.
bool IsSharedSticky(const struct stat& info) {
  return (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
}

// Whether the link `link` in the folder open as `folder`, which leads to something of `owner`,
// may be followed: kLinkNotFollowed where MayFollowLink says no.
int CheckLinkOwners(int folder, const struct stat& link, uid_t owner) {
  struct stat holder {};
  if (fstat(folder, &holder) != 0) return LastError();
  LinkOwners owners = {link.st_uid, holder.st_uid, IsSharedSticky(holder), owner};
  return MayFollowLink(owners, EffectiveUser()) ? kSuccess : kLinkNotFollowed;
}

// Reads the text of the link `name` in the folder open as `folder` (`name` empty: the link open
// as `folder` itself), as one more of the `*links_left` links a name may lead through.
int ReadLinkText(int folder, const char* name, int* links_left, std::string* text) {
  if (--*links_left < 0) return kCannotResolveName;
  char buffer[PATH_MAX];
  ssize_t length = readlinkat(folder, name, buffer, sizeof buffer);
  if (length < 0) return LastError();
  if (static_cast<std::size_t>(length) >= sizeof buffer) return kPathNotFound;
  text->assign(buffer, static_cast<std::size_t>(length));
  return kSuccess;
}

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

// The signal that asked the process to stop while such signals were caught, or 0.
volatile sig_atomic_t g_stop_signal = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The actions the stop signals had before CatchStopRequests.
struct sigaction g_previous_actions[std::size(kStopSignals)];
bool g_stops_caught = false;

void NoteStopRequest(int number) { g_stop_signal = number; }

// True while a request to stop makes writes fail.
bool StopPending() { return g_stops_caught && g_stop_signal != 0; }

}  // namespace

void PreparePlatform(int argc, char** argv) {
  g_argument_count = argc;
  g_arguments = argv;
  // Every file of a run takes the same blocks again (a read buffer of 64 KiB, the engine's): the
  // heap serves them and keeps what is freed, rather than mapping them, or giving them back to
  // the system, and faulting them in anew for the next file. A block of a megabyte or more (the
  // list of a long command line's arguments) is still mapped, and given back once freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    g_standard_missing[fd] = true;
    int placeholder = open("/dev/null", O_RDWR | O_CLOEXEC);  // Takes the lowest free number.
    if (placeholder > fd) close(placeholder);
  }
  // A failing write is reported, whatever it writes to: a pipe without reader, or past the
  // file-size limit. The signal a lease's holder gets when another program waits for the file
  // would end the process too.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int number : {SIGPIPE, SIGXFSZ, SIGIO}) sigaction(number, &ignore, nullptr);
}

CommandLine GetProcessCommandLine() {
  CommandLine line;
  line.tokens.assign(g_arguments, g_arguments + g_argument_count);
  return line;
}

// Arguments, answers, lines and paths are bytes on POSIX: no conversion happens anywhere.
int InputToLine(std::string_view text, InputEncoding /*encoding*/, std::string* line) {
  line->assign(text);
  return kSuccess;
}

std::string InputToPath(std::string_view text, InputEncoding /*encoding*/) {
  return std::string(text);
}

LineEnd TextLineEnd() { return LineEnd::kLf; }

bool TextBytesAreUtf8() {
  static const bool uses_utf8 = [] {
    if (setlocale(LC_CTYPE, "") == nullptr) return false;
    std::string_view codeset = nl_langinfo(CODESET);
    return codeset == "UTF-8" || codeset == "utf8";
  }();
  return uses_utf8;
}

HelpConventions SystemHelpConventions() { return {"", ManualPlace::kManualPage}; }

bool CurrentDirectory(std::string* directory) {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (LastError() != kInvalidParameter) return false;  // ERANGE: a larger buffer is needed.
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  // getcwd reports "(unreachable)..." for a directory outside the process's root.
  if (buffer.empty() || buffer[0] != '/') return false;
  *directory = buffer;
  return true;
}

void AppendSeparator(std::string* directory) {
  // No byte of a multibyte character in UTF-8 or Shift_JIS is 0x2F, so the last byte tells.
  if (directory->empty() || directory->back() != '/') directory->push_back('/');
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::size_t NameStart(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

namespace {

// The system's folder for temporary files: TMPDIR where it names an absolute path, else /tmp.
std::string TemporaryDirectory() {
  const char* directory = getenv("TMPDIR");
  // A relative TMPDIR would depend on where the run started; the system's default then holds.
  std::string path = directory != nullptr && IsAbsolutePath(directory) ? directory : "/tmp";
  AppendSeparator(&path);
  return path;
}

}  // namespace

std::uint32_t UnpredictableNumber() {
  // The system's random numbers are taken 64 at a time: one call serves many new files.
  static std::uint32_t numbers[64];
  static std::size_t left = 0;
  if (left == 0 && getrandom(numbers, sizeof numbers, GRND_NONBLOCK) == sizeof numbers) {
    left = std::size(numbers);
  }
  if (left > 0) return numbers[--left];
  // The pool not ready yet, early at boot: the clock and the process number, which the
  // exclusive creation of the file makes safe all the same.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint32_t>(now.tv_nsec) ^ (static_cast<std::uint32_t>(getpid()) << 16);
}

namespace {

// Opens the folder `path` names from the folder `base` (AT_FDCWD: the current one) in one call
// that follows no symbolic link; -1 with errno ELOOP where one is on the way, or ENOSYS where the
// system has no such call (an older kernel, or a container's filter that forbids it: EPERM). A
// folder the process may search but not read is held as a path only, which cannot be flushed.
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

// The folder open as a path only as `path_fd`, opened again to be read, so that it can be
// flushed, where the process may read it; else `path_fd` itself.
int OpenToFlush(int path_fd) {
  int fd = openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return path_fd;
  close(path_fd);
  return fd;
}

int WalkToFolder(int base, std::string_view path, int* links_left, int* folder);

// Follows the symbolic link `name` in the folder `folder`, whose own facts `link` holds, to the
// folder it names, where MayFollowLink allows: kLinkNotFollowed where it does not.
int FollowLinkToFolder(int folder, const std::string& name, const struct stat& link,
                       int* links_left, int* reached) {
  std::string text;
  int error = ReadLinkText(folder, name.c_str(), links_left, &text);
  if (error == kSuccess) error = WalkToFolder(folder, text, links_left, reached);
  if (error != kSuccess) return error;
  struct stat target {};
  error =
      fstat(*reached, &target) == 0 ? CheckLinkOwners(folder, link, target.st_uid) : LastError();
  if (error != kSuccess) {
    close(*reached);
    *reached = -1;
  }
  return error;
}

// Opens the component `name` of a path, in the folder `folder`, as a folder: where it is a
// symbolic link, the folder it names, as FollowLinkToFolder allows.
int StepInto(int folder, const std::string& name, int* links_left, int* next) {
  *next = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (*next >= 0) return kSuccess;
  int error = LastError();
  if (error != kCannotResolveName && error != kPathNotFound) return error;
  struct stat link {};
  if (fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (!S_ISLNK(link.st_mode)) return kPathNotFound;
  return FollowLinkToFolder(folder, name, link, links_left, next);
}

// Opens the folder `path` names from the folder `base`, one component at a time, each from the
// folder before, following the links on the way only where MayFollowLink allows.
int WalkToFolder(int base, std::string_view path, int* links_left, int* folder) {
  if (path.find('\0') != std::string_view::npos) return kPathNotFound;
  *folder = openat(base, IsAbsolutePath(path) ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (*folder < 0) return LastError();
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string name(path.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    int next = -1;
    int error = StepInto(*folder, name, links_left, &next);
    close(*folder);
    *folder = next;
    if (error != kSuccess) return error;
  }
  return kSuccess;
}

// Opens the folder `path` names from the folder `base`: in one call where no link is on the way,
// else a component at a time.
int ReachFolder(int base, std::string_view path, int* links_left, int* folder) {
  std::string whole(path.empty() ? std::string_view(".") : path);
  if (HoldsNul(whole)) return kPathNotFound;
  *folder = OpenFolderWithoutLinks(base, whole.c_str());
  if (*folder >= 0) {
    *folder = KeepAboveStandardDescriptors(*folder);
    return *folder >= 0 ? kSuccess : LastError();
  }
  if (errno != ELOOP && errno != ENOSYS) return LastError();
  int error = WalkToFolder(base, path, links_left, folder);
  if (error == kSuccess) *folder = KeepAboveStandardDescriptors(OpenToFlush(*folder));
  return error == kSuccess && *folder < 0 ? LastError() : error;
}

// Holds the folder `path` names from the folder `base`, shown as `shown`.
int HoldFolder(int base, std::string_view path, std::string shown, int* links_left,
               Folder* folder) {
  int fd = -1;
  int error = ReachFolder(base, path, links_left, &fd);
  if (error == kFileNotFound) error = kPathNotFound;
  if (error != kSuccess) return error;
  try {
    *folder = std::make_shared<const HeldFolder>(fd, std::move(shown));
  } catch (const std::bad_alloc&) {
    close(fd);
    throw;
  }
  return kSuccess;
}

// Opens the file `given` names as OpenExistingFile does, with `links_left` links still to follow.
int OpenExisting(const Place& given, int links_left, Place* file, FileHandle* handle,
                 FileFacts* facts);

// Opens, for reading, the file that the symbolic link `link`, open as a path only as `link_fd`
// and described by `info`, leads to, where MayFollowLink allows.
int OpenThroughLink(const Place& link, int link_fd, const struct stat& info, int links_left,
                    Place* file, FileHandle* handle, FileFacts* facts) {
  std::string text;
  int error = ReadLinkText(link_fd, "", &links_left, &text);
  if (error != kSuccess) return error;
  std::string_view target(text);
  std::size_t name_start = NameStart(target);
  std::string_view folder_part = target.substr(0, name_start);
  std::string shown(IsAbsolutePath(target) ? folder_part
                                           : link.folder->path() + std::string(folder_part));
  Place next{nullptr, std::string(target.substr(name_start))};
  error = HoldFolder(FolderOf(link), folder_part, std::move(shown), &links_left, &next.folder);
  if (error == kSuccess) error = OpenExisting(next, links_left, file, handle, facts);
  if (error != kSuccess) return error;
  // Where the link leads is known once it is opened: only then can its owner be held against
  // the link's.
  error = CheckLinkOwners(FolderOf(link), info, facts->owner);
  if (error != kSuccess) {
    close(Fd(*handle));
    *handle = kNoHandle;
  }
  return error;
}

int OpenExisting(const Place& given, int links_left, Place* file, FileHandle* handle,
                 FileFacts* facts) {
  int path_fd = -1;
  struct stat info {};
  int error = OpenPathOnly(FolderOf(given), given.name, &path_fd, &info);
  if (error == kPathNotFound) error = kFileNotFound;
  if (error != kSuccess) return error;
  if (S_ISLNK(info.st_mode)) {
    error = OpenThroughLink(given, path_fd, info, links_left, file, handle, facts);
  } else if (!S_ISREG(info.st_mode)) {
    error = kFileNotFound;  // A directory, a device, a FIFO: no text file to tell of.
  } else {
    int fd = OpenAgain(path_fd, given, info, O_RDONLY);
    error = fd < 0 ? LastError() : kSuccess;
    if (error == kSuccess) {
      FillFacts(info, facts);
      *handle = fd;
      *file = given;
    }
  }
  close(path_fd);
  return error;
}

}  // namespace

HeldFolder::~HeldFolder() {
  if (handle_ != kNoHandle) close(Fd(handle_));
}

int OpenFolder(std::string_view path, Folder* folder) {
  int links_left = kMostLinks;
  return HoldFolder(AT_FDCWD, path, std::string(path), &links_left, folder);
}

int OpenTemporaryFolder(Folder* folder) {
  std::string path = TemporaryDirectory();
  int links_left = kMostLinks;
  return HoldFolder(AT_FDCWD, path, path, &links_left, folder);
}

int SyncFolder(const HeldFolder& folder) {
  return fsync(Fd(folder.handle())) == 0 ? kSuccess : LastError();
}

void ExpandFileArgument(const std::string& argument, std::vector<std::string>* files) {
  files->push_back(argument);
}

int OpenExistingFile(const Place& given, Place* file, FileHandle* handle, FileFacts* facts) {
  return OpenExisting(given, kMostLinks, file, handle, facts);
}

int OpenFileToRead(const Place& place, FileHandle* handle, FileFacts* facts) {
  return OpenRegularFile(place, O_RDONLY, handle, facts);
}

int OpenFileToUpdate(const Place& place, FileHandle* handle, FileFacts* facts) {
  return OpenRegularFile(place, O_RDWR, handle, facts);
}

int CreateExclusive(const Place& place, Holding /*holding*/, FileHandle* handle) {
  if (HoldsNul(place.name)) return kFileNotFound;
  int fd = openat(FolderOf(place), place.name.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LastError();
  fd = KeepAboveStandardDescriptors(fd);
  if (fd < 0) {
    int error = LastError();
    unlinkat(FolderOf(place), place.name.c_str(), 0);
    return error;
  }
  *handle = fd;
  return kSuccess;
}

int QueryFile(FileHandle handle, FileFacts* facts) {
  struct stat info {};
  if (fstat(Fd(handle), &info) != 0) return LastError();
  FillFacts(info, facts);
  return kSuccess;
}

int QueryName(const Place& place, FileFacts* facts) {
  struct stat info {};
  if (fstatat(FolderOf(place), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return LastError();
  }
  FillFacts(info, facts);
  return kSuccess;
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

int ReserveSpace(FileHandle handle, std::uint64_t size) {
  if (size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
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

int CheckWritable(const Place& place, const FileFacts& facts) {
  // A file without any write permission bit is read-only, as the Windows attribute is: refused
  // even to root.
  if ((facts.mode & 0222) == 0) return kAccessDenied;
  // Its owner's write bit grants its owner write access, whatever ACL it has: the system need
  // not be asked.
  if (facts.owner == EffectiveUser() && (facts.mode & S_IWUSR) != 0) return kSuccess;
  int folder = FolderOf(place);
  return faccessat(folder, place.name.c_str(), W_OK, AT_EACCESS) == 0 ? kSuccess : LastError();
}

bool NeedsHandOver(const FileFacts& facts) {
  return facts.owner != EffectiveUser() || facts.group != EffectiveGroup();
}

int CopyOwnership(const FileFacts& facts, FileHandle output, bool* kept) {
  *kept = !NeedsHandOver(facts) || fchown(Fd(output), facts.owner, facts.group) == 0;
  return kSuccess;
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

int CopyPermissions(const FileFacts& facts, FileHandle output) {
  return fchmod(Fd(output), facts.mode) == 0 ? kSuccess : LastError();
}

int ReadBytes(FileHandle handle, char* buffer, std::size_t size, std::size_t* count) {
  ssize_t done;
  do {
    done = read(Fd(handle), buffer, size);
  } while (done < 0 && Interrupted() && !StopPending());
  if (done < 0) return LastError();
  *count = static_cast<std::size_t>(done);
  return kSuccess;
}

int WriteBytes(FileHandle handle, const char* data, std::size_t size, Stoppable stoppable) {
  while (size > 0) {
    if (stoppable == Stoppable::kYes && StopPending()) return kInterrupted;
    ssize_t done = write(Fd(handle), data, size);
    if (done < 0 && Interrupted()) continue;
    if (done < 0) return LastError();
    if (done == 0) return kWriteFault;  // No progress.
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return kSuccess;
}

int SeekToStart(FileHandle handle) {
  return lseek(Fd(handle), 0, SEEK_SET) == 0 ? kSuccess : LastError();
}

int SeekTo(FileHandle handle, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return kInvalidParameter;
  }
  auto position = static_cast<off_t>(offset);
  return lseek(Fd(handle), position, SEEK_SET) == position ? kSuccess : LastError();
}

int WriteAtEnd(FileHandle handle, const char* data, std::size_t size) {
  // O_APPEND puts each write at the end as it is then; the file is opened without it, so that
  // the rest of the content can be written from its start.
  if (fcntl(Fd(handle), F_SETFL, O_APPEND) != 0) return LastError();
  int error = WriteBytes(handle, data, size, Stoppable::kYes);
  if (fcntl(Fd(handle), F_SETFL, 0) != 0 && error == kSuccess) error = LastError();
  return error;
}

int CutAt(FileHandle handle, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return kInvalidParameter;
  }
  return ftruncate(Fd(handle), static_cast<off_t>(size)) == 0 ? kSuccess : LastError();
}

int TruncateHere(FileHandle handle) {
  off_t position = lseek(Fd(handle), 0, SEEK_CUR);
  if (position < 0 || ftruncate(Fd(handle), position) != 0) return LastError();
  return kSuccess;
}

int FlushFile(FileHandle handle) { return fsync(Fd(handle)) == 0 ? kSuccess : LastError(); }

// The kernel reports here a failure to write any file of the file system since the handle was
// opened (from Linux 5.8; older kernels report none).
int FlushFileSystemOf(FileHandle handle) {
  return syncfs(Fd(handle)) == 0 ? kSuccess : LastError();
}

void StartWriteBack(FileHandle handle) {
  // A hint: where it fails, the final flush does all the work.
  (void)sync_file_range(Fd(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
}

int CloseFile(FileHandle handle) { return close(Fd(handle)) == 0 ? kSuccess : LastError(); }

int RemoveFile(const Place& place) {
  return unlinkat(FolderOf(place), place.name.c_str(), 0) == 0 ? kSuccess : LastError();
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

std::size_t MostOpenFiles() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

void CatchStopRequests() {
  g_stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = NoteStopRequest;  // No SA_RESTART: a blocked write returns at once.
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &action, &g_previous_actions[i]);
    // A signal the process was started to ignore (as under nohup) stays ignored.
    if (g_previous_actions[i].sa_handler == SIG_IGN) {
      sigaction(kStopSignals[i], &g_previous_actions[i], nullptr);
    }
  }
  g_stops_caught = true;
}

bool StopRequested() { return g_stop_signal != 0; }

void ReleaseStopRequests() {
  if (!g_stops_caught) return;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &g_previous_actions[i], nullptr);
  }
  g_stops_caught = false;
}

void EndAsStopped() {
  int number = g_stop_signal;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  (void)raise(number);  // Its default action ends the process here.
  _exit(128 + number);  // cppcheck-suppress unreachableCode ; should the signal be held back.
}

int GetStandardHandle(StandardStream stream, FileHandle* handle) {
  int fd = stream == StandardStream::kInput ? STDIN_FILENO : STDOUT_FILENO;
  if (g_standard_missing[fd]) return kInvalidHandle;
  *handle = fd;
  return kSuccess;
}

HandleType TypeOfHandle(FileHandle handle) {
  struct stat info {};
  if (fstat(Fd(handle), &info) != 0) return HandleType::kUnknown;
  if (S_ISCHR(info.st_mode)) return HandleType::kCharacter;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return HandleType::kDisk;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return HandleType::kPipe;
  return HandleType::kUnknown;
}

// A terminal takes bytes: the texts are written in the locale's encoding (TextBytesAreUtf8).
InputEncoding EncodingOfInput(FileHandle /*handle*/) { return InputEncoding::kCodePage; }

bool IsUnicodeConsole(FileHandle /*handle*/) { return false; }

int WriteConsoleText(FileHandle handle, std::string_view text) {
  return WriteBytes(handle, text.data(), text.size(), Stoppable::kNo);
}

bool StandardErrorTakesUnicode() { return false; }

std::string NameAsTextBytes(std::string_view name) { return std::string(name); }

bool LoadResourceText(int /*id*/, std::string* /*text*/) { return false; }

std::string ProgramFileName() {
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length > 0) {
    path.resize(static_cast<std::size_t>(length));
  } else if (g_argument_count > 0) {
    path = g_arguments[0];
  } else {
    return {};
  }
  return path.substr(path.rfind('/') + 1);
}

std::uint32_t CodeOffset(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                    reinterpret_cast<std::uintptr_t>(&__executable_start));
}

void WriteStandardError(std::string_view text) {
  WriteBytes(STDERR_FILENO, text.data(), text.size(), Stoppable::kNo);
}

// A backslash is a character like any other in a POSIX name.
bool BackslashIsOrdinary() { return true; }

}  // namespace firstline::platform
