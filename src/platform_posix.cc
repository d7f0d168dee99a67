// The platform layer over POSIX: everything the platform files of a POSIX system share. What
// only one system offers (on Linux the exchange of two names, leases, syncfs, /proc, openat2)
// goes through the contracts of platform_posix_internal.h, kept by platform_linux.cc, or by the
// portable stand-ins of platform_posix_fallback.cc where the build leaves the Linux calls out.
// Only the platform files and platform.h may include system headers. errno values are turned
// into error codes in TranslateError and nowhere else.
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include "platform_posix_internal.h"

namespace firstline::platform {

using posix::Fd;
using posix::FolderOf;
using posix::IdentityOf;
using posix::LastError;
using posix::TranslateError;

namespace {

// The arguments of main, kept as they are: copying them could fail before the run can report.
int g_argument_count = 0;
char** g_arguments = nullptr;

// The standard descriptors the process was started without. Their numbers are held by /dev/null
// so that no file the run opens can take them and pass for a standard stream.
bool g_standard_missing[STDERR_FILENO + 1] = {};

}  // namespace

namespace posix {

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
    case EISDIR:
      return kAccessDenied;
    case EROFS:
      return kWriteProtected;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    case EXDEV:
      return kNotSameDevice;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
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

}  // namespace posix

namespace {

// True when the last call failed only because a signal arrived.
bool Interrupted() { return LastError() == kInterrupted; }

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

void FillFacts(const struct stat& info, FileFacts* facts) {
  facts->identity = IdentityOf(info);
  facts->links = static_cast<std::uint32_t>(info.st_nlink);
  facts->mode = info.st_mode & 07777;
  facts->owner = info.st_uid;
  facts->group = info.st_gid;
  facts->size = static_cast<std::uint64_t>(info.st_size);
  facts->allocated = static_cast<std::uint64_t>(info.st_blocks) * 512;  // In units of 512 bytes.
  posix::StatTimes(info, &facts->modified, &facts->changed);
}

}  // namespace

namespace posix {

int OpenNamedAgain(int folder, const std::string& name, const struct stat& info, int flags) {
  int fd = openat(folder, name.c_str(), flags | O_NOFOLLOW);
  struct stat opened {};
  if (fd >= 0 && (fstat(fd, &opened) != 0 || IdentityOf(opened) != IdentityOf(info))) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

}  // namespace posix

namespace {

// The most symbolic links one name may lead through, as the system allows.
constexpr int kMostLinks = 40;

// Looks at `name` in the folder `folder` without following a final link and without opening the
// file itself; a name that cannot be a file's (empty, or with a NUL inside) names none.
int LookAtName(int folder, const std::string& name, posix::LookedAt* looked) {
  if (name.empty() || HoldsNul(name)) return kFileNotFound;
  return posix::LookAt(folder, name, looked);
}

// Opens the regular file looked at as `looked`, named `place`, with `flags`, without blocking on
// anything.
int OpenAgain(const posix::LookedAt& looked, const Place& place, int flags) {
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = posix::OpenLookedAt(looked, FolderOf(place), place.name, flags);
  return fd < 0 ? fd : KeepAboveStandardDescriptors(fd);
}

// Opens the file `place` itself names with `flags` where it is a regular file, whose facts go to
// `*facts`: it is looked at first, so that nothing else (a device, a FIFO, a link) is ever
// opened. One opened to be written to blocks again, as its writes must; a file only read is left
// as it was opened: reads of a regular file wait for the disk all the same (and were that ever
// to change, one that would wait fails, which fails the reading and changes nothing).
int OpenRegularFile(const Place& place, int flags, FileHandle* handle, FileFacts* facts) {
  posix::LookedAt looked;
  int error = LookAtName(FolderOf(place), place.name, &looked);
  if (error != kSuccess) return error;
  const struct stat& info = looked.info;
  int fd = -1;
  if (!S_ISREG(info.st_mode)) {
    error = kAccessDenied;
  } else if ((fd = OpenAgain(looked, place, flags)) < 0) {
    error = LastError();
  }
  posix::ReleaseLookedAt(&looked);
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

// Takes the text of a link, which `read` puts into a buffer as readlinkat does, as one more of
// the `*links_left` links a name may lead through.
template <typename Read>
int ReadLinkText(Read read, int* links_left, std::string* text) {
  if (--*links_left < 0) return kCannotResolveName;
  char buffer[PATH_MAX];
  ssize_t length = read(buffer, sizeof buffer);
  if (length < 0) return LastError();
  if (static_cast<std::size_t>(length) >= sizeof buffer) return kPathNotFound;
  text->assign(buffer, static_cast<std::size_t>(length));
  return kSuccess;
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
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    g_standard_missing[fd] = true;
    int placeholder = open("/dev/null", O_RDWR | O_CLOEXEC);  // Takes the lowest free number.
    if (placeholder > fd) close(placeholder);
  }
  // A failing write is reported, whatever it writes to: a pipe without reader, or past the
  // file-size limit.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int number : {SIGPIPE, SIGXFSZ}) sigaction(number, &ignore, nullptr);
  posix::PrepareSystemSpecifics();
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
  // The system's random numbers are taken 512 at a time: one call serves the new files of a
  // batch, which take about one each.
  static std::uint32_t numbers[512];
  static std::size_t left = 0;
  if (left == 0 && posix::SystemRandomNumbers(numbers, sizeof numbers)) {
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

// The folder open as a path only as `path_fd`, opened again to be read, so that it can be
// flushed, where the process may read it; else `path_fd` itself.
int OpenToFlush(int path_fd) {
  if (posix::FolderLookFlags() == O_RDONLY) return path_fd;  // Open to be read already.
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
  int error =
      ReadLinkText([&](char* buffer,
                       std::size_t size) { return readlinkat(folder, name.c_str(), buffer, size); },
                   links_left, &text);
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
  *next =
      openat(folder, name.c_str(), posix::FolderLookFlags() | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
  *folder = openat(base, IsAbsolutePath(path) ? "/" : ".",
                   posix::FolderLookFlags() | O_DIRECTORY | O_CLOEXEC);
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
  *folder = posix::OpenFolderWithoutLinks(base, whole.c_str());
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

// Opens, for reading, the file that the symbolic link `link`, looked at as `looked`, leads to,
// where MayFollowLink allows.
int OpenThroughLink(const Place& link, const posix::LookedAt& looked, int links_left, Place* file,
                    FileHandle* handle, FileFacts* facts) {
  std::string text;
  int error = ReadLinkText(
      [&](char* buffer, std::size_t size) {
        return posix::ReadLookedAtLink(looked, FolderOf(link), link.name, buffer, size);
      },
      &links_left, &text);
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
  error = CheckLinkOwners(FolderOf(link), looked.info, facts->owner);
  if (error != kSuccess) {
    close(Fd(*handle));
    *handle = kNoHandle;
  }
  return error;
}

int OpenExisting(const Place& given, int links_left, Place* file, FileHandle* handle,
                 FileFacts* facts) {
  posix::LookedAt looked;
  int error = LookAtName(FolderOf(given), given.name, &looked);
  if (error == kPathNotFound) error = kFileNotFound;
  if (error != kSuccess) return error;
  const struct stat& info = looked.info;
  if (S_ISLNK(info.st_mode)) {
    error = OpenThroughLink(given, looked, links_left, file, handle, facts);
  } else if (!S_ISREG(info.st_mode)) {
    error = kFileNotFound;  // A directory, a device, a FIFO: no text file to tell of.
  } else {
    int fd = OpenAgain(looked, given, O_RDONLY);
    error = fd < 0 ? LastError() : kSuccess;
    if (error == kSuccess) {
      FillFacts(info, facts);
      *handle = fd;
      *file = given;
    }
  }
  posix::ReleaseLookedAt(&looked);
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

bool FolderOnReadOnlyFileSystem(const HeldFolder& folder) {
  struct statvfs info {};
  return fstatvfs(Fd(folder.handle()), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

int CheckWritable(const Place& place, const FileFacts& facts) {
  // Asked of the folder, once for the files in it: the owner's write bit below tells nothing of
  // the mount.
  if (place.folder->OnReadOnlyFileSystem()) return kWriteProtected;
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

int CopyPermissions(const FileFacts& facts, FileHandle output) {
  if (fchmod(Fd(output), facts.mode) == 0) return kSuccess;
  // The new file is the process's own, or it may give any mode: EPERM tells, as vfat answers, a
  // mode the file system cannot store, as EOPNOTSUPP does, and as ENOSYS does from a FUSE driver
  // without the call (fusefat).
  if (errno == EPERM || errno == ENOSYS) errno = EOPNOTSUPP;
  return LastError();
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
  if (offset > posix::kLargestOffset) {
    return kInvalidParameter;
  }
  auto position = static_cast<off_t>(offset);
  return lseek(Fd(handle), position, SEEK_SET) == position ? kSuccess : LastError();
}

// Where the system tells holes (SEEK_DATA: Linux, the BSDs, Solaris), the next data and the hole
// after it are asked for; a file system that cannot tell them (EINVAL) holds data only, and past
// the last data (ENXIO) only holes are left.
int NextData(FileHandle handle, std::uint64_t offset, std::uint64_t end, std::uint64_t* data_begin,
             std::uint64_t* data_end) {
  *data_begin = offset;
  *data_end = end;
  if (offset >= end) return kSuccess;
#ifdef SEEK_DATA
  if (offset > posix::kLargestOffset) {
    return kInvalidParameter;
  }
  off_t data = lseek(Fd(handle), static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0 && errno == ENXIO) *data_begin = end;
  if (data < 0) return errno == ENXIO || errno == EINVAL ? kSuccess : LastError();
  off_t hole = lseek(Fd(handle), data, SEEK_HOLE);
  if (hole < 0) return LastError();
  *data_begin = std::min(static_cast<std::uint64_t>(data), end);
  *data_end = std::min(static_cast<std::uint64_t>(hole), end);
#else
  (void)handle;
#endif
  return kSuccess;
}

int ShareContent(FileHandle from, FileHandle to) {
  return posix::CloneFile(Fd(from), Fd(to)) == 0 ? kSuccess : LastError();
}

// The copy is asked for a few megabytes at a time, so that a request to stop is seen between them.
int CopyRange(FileHandle from, std::uint64_t from_offset, FileHandle to, std::uint64_t to_offset,
              std::uint64_t length, std::uint64_t* copied, Stoppable stoppable) {
  constexpr std::uint64_t kMostAtOnce = std::uint64_t{8} << 20;
  *copied = 0;
  if (from_offset > posix::kLargestOffset || to_offset > posix::kLargestOffset) {
    return kInvalidParameter;
  }
  auto chunk = static_cast<std::size_t>(std::min(length, kMostAtOnce));
  ssize_t done;
  do {
    if (stoppable == Stoppable::kYes && StopPending()) return kInterrupted;
    done = posix::CopyFileRange(Fd(from), static_cast<off_t>(from_offset), Fd(to),
                                static_cast<off_t>(to_offset), chunk);
  } while (done < 0 && Interrupted());
  if (done >= 0) {
    *copied = static_cast<std::uint64_t>(done);
    return kSuccess;
  }
  int error = LastError();
  // Another file system (EXDEV), none that copies (EOPNOTSUPP, ENOSYS), or files it refuses
  // to copy between (EINVAL): nothing was copied by this call.
  bool refused = error == kNotSameDevice || error == kNotSupported || error == kInvalidParameter;
  return refused ? kNotSupported : error;
}

int ClearRange(FileHandle handle, std::uint64_t offset, std::uint64_t length) {
  if (offset > posix::kLargestOffset || length > posix::kLargestOffset - offset) {
    return kInvalidParameter;
  }
  return posix::PunchHole(Fd(handle), static_cast<off_t>(offset), static_cast<off_t>(length)) == 0
             ? kSuccess
             : LastError();
}

int WriteAtEnd(FileHandle handle, const char* data, std::size_t size) {
  // O_APPEND puts each write at the end as it is then; the file is opened without it, so that
  // the rest of the content can be written from its start.
  if (fcntl(Fd(handle), F_SETFL, O_APPEND) != 0) return LastError();
  int error = WriteBytes(handle, data, size, Stoppable::kYes);
  if (fcntl(Fd(handle), F_SETFL, 0) != 0 && error == kSuccess) error = LastError();
  return error;
}

namespace {

// Cuts the file open as `fd` to `size` bytes. A file system that only frees (fusefat) refuses a
// cut to the length the file has already with EPERM: there is nothing to do then.
int CutTo(int fd, off_t size) {
  if (ftruncate(fd, size) == 0) return kSuccess;
  int error = LastError();
  struct stat info {};
  bool long_already = error == kAccessDenied && fstat(fd, &info) == 0 && info.st_size == size;
  return long_already ? kSuccess : error;
}

}  // namespace

int CutAt(FileHandle handle, std::uint64_t size) {
  if (size > posix::kLargestOffset) {
    return kInvalidParameter;
  }
  return CutTo(Fd(handle), static_cast<off_t>(size));
}

int TruncateHere(FileHandle handle) {
  off_t position = lseek(Fd(handle), 0, SEEK_CUR);
  return position < 0 ? LastError() : CutTo(Fd(handle), position);
}

int FlushFile(FileHandle handle) { return fsync(Fd(handle)) == 0 ? kSuccess : LastError(); }

int CloseFile(FileHandle handle) { return close(Fd(handle)) == 0 ? kSuccess : LastError(); }

int RemoveFile(const Place& place) {
  return unlinkat(FolderOf(place), place.name.c_str(), 0) == 0 ? kSuccess : LastError();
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
  std::string path;
  if (!posix::ProgramPath(&path)) {
    if (g_argument_count == 0) return {};
    path = g_arguments[0];
  }
  return path.substr(path.rfind('/') + 1);
}

std::uint32_t CodeOffset(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - posix::CodeBase());
}

void WriteStandardError(std::string_view text) {
  WriteBytes(STDERR_FILENO, text.data(), text.size(), Stoppable::kNo);
}

// A backslash is a character like any other in a POSIX name.
bool BackslashIsOrdinary() { return true; }

}  // namespace firstline::platform
