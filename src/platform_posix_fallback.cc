// The portable stand-ins for the calls of platform_linux.cc, which a build without the Linux
// calls links in its place: they keep the same contracts with POSIX alone. No exchange of names
// (a replacement goes in place), no flush of a whole file system (the batch flushes file by
// file), no lease, no flags of a folder, no reservation of room, no write-back hint, no sharing
// of blocks, no copy inside the system, no punched hole (the holes a file has are still kept where
// lseek tells them), no /proc (a file is opened by its name again and checked to be the one looked
// at), no openat2 (a folder's
// path is walked a component at a time), no extended attributes, no heap settings; the program's
// name comes from the arguments of main, random numbers from getentropy. Failures are translated by
// platform_posix.cc's TranslateError.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "error_codes.h"
#include "platform.h"
#include "platform_posix_internal.h"

namespace firstline::platform {

namespace posix {

void PrepareSystemSpecifics() {}

// A folder is opened to be read: without O_PATH, a folder the process may search but not read
// cannot be held.
int FolderLookFlags() { return O_RDONLY; }

// The name is looked at without opening anything; what is later opened by it is checked to be
// the file looked at.
int LookAt(int folder, const std::string& name, LookedAt* looked) {
  looked->path_fd = -1;
  return fstatat(folder, name.c_str(), &looked->info, AT_SYMLINK_NOFOLLOW) == 0 ? kSuccess
                                                                                : LastError();
}

// Without O_PATH the name is opened again: a device or a FIFO put under it meanwhile is opened
// (without blocking, and without following a link) before the check of its identity refuses it.
int OpenLookedAt(const LookedAt& looked, int folder, const std::string& name, int flags) {
  return OpenNamedAgain(folder, name, looked.info, flags);
}

// The link is read by its name, and then looked at again: a text read from another link that
// took the name meanwhile is refused, as its owner is not the one checked.
ssize_t ReadLookedAtLink(const LookedAt& looked, int folder, const std::string& name, char* buffer,
                         std::size_t size) {
  ssize_t length = readlinkat(folder, name.c_str(), buffer, size);
  if (length < 0) return length;
  struct stat again {};
  if (fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      IdentityOf(again) != IdentityOf(looked.info)) {
    errno = ESTALE;  // Gone, or another link under the name.
    return -1;
  }
  return length;
}

void ReleaseLookedAt(LookedAt* /*looked*/) {}

int OpenFolderWithoutLinks(int /*base*/, const char* /*path*/) {
  errno = ENOSYS;
  return -1;
}

// Blocks are never shared, nor copied inside the system: the caller reads and writes them.
int CloneFile(int /*from*/, int /*to*/) {
  errno = ENOSYS;
  return -1;
}

ssize_t CopyFileRange(int /*from*/, off_t /*from_offset*/, int /*to*/, off_t /*to_offset*/,
                      std::size_t /*length*/) {
  errno = ENOSYS;
  return -1;
}

// No hole is made: the caller writes the zeros.
int PunchHole(int /*fd*/, off_t /*offset*/, off_t /*length*/) {
  errno = EOPNOTSUPP;
  return -1;
}

bool ProgramPath(std::string* /*path*/) { return false; }

// getentropy gives 256 bytes at most a call.
bool SystemRandomNumbers(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (std::size_t done = 0; done < size; done += 256) {
    if (getentropy(bytes + done, std::min<std::size_t>(size - done, 256)) != 0) return false;
  }
  return true;
}

// Where the program is loaded is not told: offsets count from a function of the program itself,
// which moves with the rest of its code.
std::uintptr_t CodeBase() { return reinterpret_cast<std::uintptr_t>(&PrepareSystemSpecifics); }

// POSIX.1-2008 tells the times in nanoseconds; an older system in seconds.
void StatTimes(const struct stat& info, std::int64_t* modified, std::int64_t* changed) {
#if _POSIX_VERSION >= 200809L
  *modified = Nanoseconds(info.st_mtim);
  *changed = Nanoseconds(info.st_ctim);
#else
  *modified = static_cast<std::int64_t>(info.st_mtime) * 1000000000;
  *changed = static_cast<std::int64_t>(info.st_ctime) * 1000000000;
#endif
}

}  // namespace posix

// No flags of a folder are known: a name that cannot be removed shows when its removal fails.
bool FolderKeepsNames(const HeldFolder& /*folder*/) { return false; }

// No file system of layers is known: a file keeps its identity when opened for writing.
bool CopiesUpForWriting(FileHandle /*handle*/) { return false; }

// No hold: the callers go on without one.
int HoldOthersOff(FileHandle /*handle*/) { return kNotSupported; }

bool WritersStillHeldOff(FileHandle /*handle*/) { return false; }

bool HoldIntact(FileHandle /*handle*/) { return false; }

void LetOthersIn(FileHandle /*handle*/) {}

int HoldWritersOff(FileHandle /*handle*/) { return kNotSupported; }

bool HoldBrokenSomewhere() { return false; }

bool WriterWaits(FileHandle /*handle*/) { return false; }

// Nothing is reserved: a disk that runs out of room fails the writing itself.
int ReserveSpace(FileHandle /*handle*/, std::uint64_t /*size*/) { return kSuccess; }

// None are known here, so none are missing: `*kept` is true. Whatever else the file carries, it
// keeps: without an exchange of names the new content always goes into the file itself.
int CopyExtendedAttributes(FileHandle /*source*/, FileHandle /*output*/, bool* kept) {
  *kept = true;
  return kSuccess;
}

int FlushFileSystemOf(FileHandle /*handle*/) { return kNotSupported; }

void StartWriteBack(FileHandle /*handle*/) {}

// No call puts a file under a name while keeping the one there in one step.
int ReplaceKeepingOld(const Place& /*from*/, const Place& /*to*/, Place* /*displaced*/) {
  return kCannotExchange;
}

}  // namespace firstline::platform
