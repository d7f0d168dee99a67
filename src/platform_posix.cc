// The platform layer over POSIX (Linux). Only this file, its Windows sibling and platform.h may
// include system headers. errno values are turned into the Windows code space in
// TranslateError and nowhere else.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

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

// The block size for copying whole files.
constexpr std::size_t kCopyBlockSize = std::size_t{64} * 1024;

// The one translation of errno into the Windows code space.
int TranslateError(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return 2;  // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;  // ERROR_PATH_NOT_FOUND
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return 5;  // ERROR_ACCESS_DENIED
    case EBADF:
      return 6;  // ERROR_INVALID_HANDLE
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case EXDEV:
      return 17;  // ERROR_NOT_SAME_DEVICE
    case ETXTBSY:
    case EBUSY:
      return 32;  // ERROR_SHARING_VIOLATION
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case EPIPE:
      return 109;  // ERROR_BROKEN_PIPE
    case ENOSPC:
    case EDQUOT:
      return 112;  // ERROR_DISK_FULL
    case EFBIG:
      return 223;  // ERROR_FILE_TOO_LARGE
    case EINTR:
      return kErrorInterrupted;  // ERROR_OPERATION_ABORTED
    case EIO:
      return 1117;  // ERROR_IO_DEVICE
    case ELOOP:
      return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

int LastError() { return TranslateError(errno); }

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

// Opens `path` without blocking on a FIFO and keeps it only when it is a regular file.
int OpenRegularFile(const std::string& path, int flags, FileHandle* handle) {
  if (HoldsNul(path)) return 2;
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return LastError();
  fd = KeepAboveStandardDescriptors(fd);
  if (fd < 0) return LastError();
  struct stat info {};
  int error = fstat(fd, &info) == 0 ? 0 : LastError();
  // Read-only, as the Windows attribute is: refused even to root.
  bool read_only = (flags & O_ACCMODE) != O_RDONLY && (info.st_mode & 0222) == 0;
  if (error == 0 && (!S_ISREG(info.st_mode) || read_only)) error = 5;
  if (error == 0 && fcntl(fd, F_SETFL, flags & ~O_CREAT) != 0) error = LastError();
  if (error != 0) {
    close(fd);
    return error;
  }
  *handle = fd;
  return 0;
}

// Set by the handler of the signals that ask the process to stop, while a replacement is under
// way; reset when it ends.
volatile sig_atomic_t g_stop_requested = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Whether a write gives way to a request to stop. Putting old content back never does.
enum class Interruptible { kNo, kYes };

int WriteAll(int fd, const char* data, std::size_t size, Interruptible interruptible) {
  while (size > 0) {
    if (interruptible == Interruptible::kYes && g_stop_requested) return kErrorInterrupted;
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return LastError();
    if (done == 0) return 29;  // ERROR_WRITE_FAULT: no progress.
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// True unless both identities are known and differ.
bool IsSameFile(const FileIdentity& expected, const FileIdentity& found) {
  bool known = expected.volume != 0 || expected.index != 0;
  return !known || (expected.volume == found.volume && expected.index == found.index);
}

}  // namespace

void StartProcess(int argc, char** argv) {
  g_argument_count = argc;
  g_arguments = argv;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    g_standard_missing[fd] = true;
    int placeholder = open("/dev/null", O_RDWR | O_CLOEXEC);  // Takes the lowest free number.
    if (placeholder > fd) close(placeholder);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

CommandLine GetProcessCommandLine() {
  CommandLine line;
  line.tokens.assign(g_arguments, g_arguments + g_argument_count);
  return line;
}

std::size_t CharacterLength(std::string_view /*text*/, std::size_t /*pos*/) { return 1; }

bool CurrentDirectory(std::string* directory) {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return false;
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

bool IsExistingFile(const std::string& path, FileIdentity* identity) {
  struct stat info {};
  if (HoldsNul(path) || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *identity = IdentityOf(info);
  return true;
}

int OpenFileToRead(const std::string& path, const FileIdentity* expected, FileHandle* handle) {
  int error = OpenRegularFile(path, O_RDONLY, handle);
  struct stat info {};
  if (error != 0 || expected == nullptr) return error;
  if (fstat(static_cast<int>(*handle), &info) != 0) {
    error = LastError();
  } else if (!IsSameFile(*expected, IdentityOf(info))) {
    error = kErrorFileChanged;
  }
  if (error != 0) close(static_cast<int>(*handle));
  return error;
}

int ReadBytes(FileHandle handle, char* buffer, std::size_t size, std::size_t* count) {
  ssize_t done;
  do {
    done = read(static_cast<int>(handle), buffer, size);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return LastError();
  *count = static_cast<std::size_t>(done);
  return 0;
}

int WriteBytes(FileHandle handle, const char* data, std::size_t size) {
  return WriteAll(static_cast<int>(handle), data, size, Interruptible::kYes);
}

int CloseFileHandle(FileHandle handle) {
  return close(static_cast<int>(handle)) == 0 ? 0 : LastError();
}

int GetStandardHandle(StandardStream stream, FileHandle* handle) {
  int fd = stream == StandardStream::kInput    ? STDIN_FILENO
           : stream == StandardStream::kOutput ? STDOUT_FILENO
                                               : STDERR_FILENO;
  if (g_standard_missing[fd]) return 6;  // ERROR_INVALID_HANDLE
  *handle = fd;
  return 0;
}

HandleType TypeOfHandle(FileHandle handle) {
  struct stat info {};
  if (fstat(static_cast<int>(handle), &info) != 0) return HandleType::kUnknown;
  if (S_ISCHR(info.st_mode)) return HandleType::kCharacter;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return HandleType::kDisk;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return HandleType::kPipe;
  return HandleType::kUnknown;
}

bool ConsoleUsesUtf8() {
  static const bool uses_utf8 = [] {
    if (setlocale(LC_CTYPE, "") == nullptr) return false;
    std::string_view codeset = nl_langinfo(CODESET);
    return codeset == "UTF-8" || codeset == "utf8";
  }();
  return uses_utf8;
}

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

void WriteReport(std::string_view text) { WriteBytes(STDERR_FILENO, text.data(), text.size()); }

// Replacing a file.
//
// The new content goes to a new file beside the target, which is renamed over the target once it
// is complete, flushed and given the target's permissions and owner: the target then holds the
// old or the whole new content at every moment. Where a rename would lose something (other hard
// links, an owner the process cannot give, no new file possible in the directory, a rename the
// system refuses such as over a bind-mounted file), the new content is copied into the target
// itself, after a flushed copy of the old content has been made to put back on failure.

struct Replacement {
  std::string target;     // The file being replaced, after symbolic links.
  std::string directory;  // The directory that holds it.
  std::string temporary;  // The new content.
  int output = -1;
  struct stat original {};
  bool in_place = false;
  bool committed = false;
  bool signals_caught = false;
  struct sigaction previous_actions[std::size(kStopSignals)]{};
  struct sigaction previous_file_size_action {};
};

namespace {

constexpr char kFallbackDirectory[] = "/tmp";

void NoteStopRequest(int /*signal*/) { g_stop_requested = 1; }

// Until the replacement ends, a request to stop makes the next write fail so that the run can
// clean up, and exceeding the file size limit fails the write instead of ending the process.
void CatchStopSignals(Replacement* replacement) {
  struct sigaction action {};
  action.sa_handler = NoteStopRequest;  // No SA_RESTART: a blocked write returns at once.
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    struct sigaction& previous = replacement->previous_actions[i];
    sigaction(kStopSignals[i], &action, &previous);
    // A signal the process was started to ignore (as under nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) sigaction(kStopSignals[i], &previous, nullptr);
  }
  action.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &action, &replacement->previous_file_size_action);
  replacement->signals_caught = true;
}

void RestoreStopSignals(const Replacement& replacement) {
  if (!replacement.signals_caught) return;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &replacement.previous_actions[i], nullptr);
  }
  sigaction(SIGXFSZ, &replacement.previous_file_size_action, nullptr);
  g_stop_requested = 0;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a new file with an unpredictable name in `directory`, for the owner only, and
// stores its path in `*path`.
int CreateTemporary(const std::string& directory, const std::string& stem, std::string* path,
                    int* fd) {
  std::string name = directory + "/." + stem.substr(0, 200) + ".XXXXXX";
  int created = mkostemp(name.data(), O_CLOEXEC);
  if (created < 0) return LastError();
  created = KeepAboveStandardDescriptors(created);
  if (created < 0) {
    int error = LastError();
    unlink(name.c_str());
    return error;
  }
  *path = std::move(name);
  *fd = created;
  return 0;
}

void CloseQuietly(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Creates a new file for content of the target: beside it when its directory allows, else in
// the fallback directory, and then `*beside` is false.
int CreateNewFileFor(const Replacement& replacement, std::string* path, int* fd, bool* beside) {
  std::string stem = replacement.target.substr(replacement.target.rfind('/') + 1);
  *beside = CreateTemporary(replacement.directory, stem, path, fd) == 0;
  return *beside ? 0 : CreateTemporary(kFallbackDirectory, stem, path, fd);
}

// Gives the new file the target's owner and group where they differ from the process's own;
// false when the system does not allow it.
bool TakeOwner(const Replacement& replacement) {
  const struct stat& original = replacement.original;
  if (original.st_uid == geteuid() && original.st_gid == getegid()) return true;
  return fchown(replacement.output, original.st_uid, original.st_gid) == 0;
}

int SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  int error = fsync(fd) == 0 ? 0 : LastError();
  close(fd);
  return error;
}

// Copies all of `from` into `to` from their starts, and cuts `to` to the length copied.
int CopyWhole(int from, int to, Interruptible interruptible) {
  if (lseek(from, 0, SEEK_SET) < 0 || lseek(to, 0, SEEK_SET) < 0) return LastError();
  char buffer[kCopyBlockSize];  // On the stack: copying must not run out of memory half way.
  off_t length = 0;
  for (;;) {
    std::size_t count = 0;
    int error = ReadBytes(from, buffer, sizeof buffer, &count);
    if (error == 0 && count > 0) error = WriteAll(to, buffer, count, interruptible);
    if (error != 0) return error;
    if (count == 0) break;
    length += static_cast<off_t>(count);
  }
  if (ftruncate(to, length) != 0 || fsync(to) != 0) return LastError();
  return 0;
}

// Copies the new content into the target itself. A flushed copy of the old content is made
// first and put back if the copy fails; should even that fail, the copy is left for the user.
// Memory is taken, for the copy's name, before anything is opened or changed.
int CopyIntoPlace(const Replacement& replacement) {
  std::string backup_path;
  int backup = -1;
  bool beside = false;
  int error = CreateNewFileFor(replacement, &backup_path, &backup, &beside);
  if (error != 0) return error;
  int source = open(replacement.temporary.c_str(), O_RDONLY | O_CLOEXEC);
  FileHandle target = kNoHandle;
  error = source < 0 ? LastError() : OpenRegularFile(replacement.target, O_RDWR, &target);
  if (error == 0) error = CopyWhole(static_cast<int>(target), backup, Interruptible::kYes);
  if (error == 0) {
    error = CopyWhole(source, static_cast<int>(target), Interruptible::kYes);
    if (error != 0 && CopyWhole(backup, static_cast<int>(target), Interruptible::kNo) != 0) {
      backup_path.clear();  // Keep the only whole copy of the old content.
    }
  }
  CloseQuietly(&source);
  if (target != kNoHandle) close(static_cast<int>(target));
  CloseQuietly(&backup);
  if (!backup_path.empty()) unlink(backup_path.c_str());
  return error;
}

int RenameIntoPlace(Replacement* replacement, bool* refused) {
  if (fchmod(replacement->output, replacement->original.st_mode & 07777) != 0) return LastError();
  int error = close(replacement->output) == 0 ? 0 : LastError();
  replacement->output = -1;
  if (error != 0) return error;
  if (g_stop_requested) return kErrorInterrupted;
  // The name must still belong to the file that was read.
  struct stat current {};
  if (stat(replacement->target.c_str(), &current) != 0) return LastError();
  if (!IsSameFile(IdentityOf(replacement->original), IdentityOf(current))) {
    return kErrorFileChanged;
  }
  if (rename(replacement->temporary.c_str(), replacement->target.c_str()) != 0) {
    *refused = errno == EBUSY || errno == EXDEV || errno == EPERM || errno == EACCES;
    return LastError();
  }
  replacement->temporary.clear();
  SyncDirectory(replacement->directory);  // The rename stands; a failure here is moot.
  return 0;
}

// Ends a replacement: the new file, if any is left, is removed and the signals are given back.
void EndReplace(Replacement* replacement) {
  CloseQuietly(&replacement->output);
  if (!replacement->temporary.empty()) unlink(replacement->temporary.c_str());
  replacement->temporary.clear();
  RestoreStopSignals(*replacement);
}

}  // namespace

void ReplacementDeleter::operator()(Replacement* replacement) const {
  if (!replacement->committed) EndReplace(replacement);
  delete replacement;
}

int BeginReplace(const std::string& path, const FileIdentity& expected,
                 ReplacementPtr* replacement) {
  if (HoldsNul(path)) return 2;
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return LastError();
  ReplacementPtr started(new Replacement);
  started->target = resolved.get();
  started->directory = DirectoryOf(started->target);
  if (stat(started->target.c_str(), &started->original) != 0) return LastError();
  if (!IsSameFile(expected, IdentityOf(started->original))) return kErrorFileChanged;
  if (!S_ISREG(started->original.st_mode)) return 5;
  // A file without any write permission bit is read-only, also to root.
  if ((started->original.st_mode & 0222) == 0) return 5;
  if (faccessat(AT_FDCWD, started->target.c_str(), W_OK, AT_EACCESS) != 0) return LastError();
  CatchStopSignals(started.get());
  bool beside = false;
  int error = CreateNewFileFor(*started, &started->temporary, &started->output, &beside);
  if (error != 0) return error;
  started->in_place = !beside || started->original.st_nlink > 1 || !TakeOwner(*started);
  *replacement = std::move(started);
  return 0;
}

FileHandle ReplacementOutput(const Replacement& replacement) { return replacement.output; }

int CommitReplace(Replacement* replacement) {
  int error = g_stop_requested ? kErrorInterrupted : 0;
  if (error == 0 && fsync(replacement->output) != 0) error = LastError();
  if (error == 0 && !replacement->in_place) {
    bool refused = false;
    error = RenameIntoPlace(replacement, &refused);
    if (refused) {
      replacement->in_place = true;
      error = 0;
    }
  }
  if (error == 0 && replacement->in_place) error = CopyIntoPlace(*replacement);
  replacement->committed = error == 0;
  EndReplace(replacement);
  return error;
}

}  // namespace firstline::platform
