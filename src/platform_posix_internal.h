// What the POSIX platform layer (platform_posix.cc) shares with the file of the calls that only
// one system offers: platform_linux.cc, or in a build without them the portable stand-ins of
// platform_posix_fallback.cc (CMake links one of the two). The functions below the line are each
// a narrow contract that both keep, so that platform_posix.cc asks no system which it is. A
// platform file: it includes system headers.
#ifndef FIRSTLINE_PLATFORM_POSIX_INTERNAL_H_
#define FIRSTLINE_PLATFORM_POSIX_INTERNAL_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "platform.h"

namespace firstline::platform::posix {

// Given by platform_posix.cc.

/// The error code that the errno value `error` stands for: the one translation of errno.
int TranslateError(int error);

/// The error code of errno as the last failed call left it.
int LastError();

/// The descriptor that `handle` holds.
inline int Fd(FileHandle handle) { return static_cast<int>(handle); }

/// The descriptor of the folder `place` is in.
inline int FolderOf(const Place& place) { return Fd(place.folder->handle()); }

/// Which file `info` describes.
inline FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

/// The largest offset or size the system's file calls take.
inline constexpr auto kLargestOffset =
    static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

/// `time` in nanoseconds.
inline std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

/// Opens `name` in the folder open as `folder` with `flags`, without following a link, and
/// checks that it is the file `info` describes: -1 with errno ESTALE where another file took
/// the name meanwhile.
int OpenNamedAgain(int folder, const std::string& name, const struct stat& info, int flags);

// Given by platform_linux.cc, or by platform_posix_fallback.cc.

/// Sets up, once PreparePlatform has done its part, what only this system has: the heap's
/// thresholds, the signal a lease's holder is sent.
void PrepareSystemSpecifics();

/// The flags that open a folder only to reach the names in it, or to take its facts: O_PATH
/// where the system has it, so that a folder the process may search but not read can be held.
int FolderLookFlags();

/// A file looked at by its own name in a folder, without following a final link, and without
/// opening the file itself, whatever it is (a device, a FIFO).
struct LookedAt {
  /// A descriptor of the name's file as a path only where the system has them (O_PATH), which
  /// the later calls go through; -1 where they go by the name again.
  int path_fd = -1;
  /// The file's facts as it was looked at.
  struct stat info {};
};

/// Looks at `name` in the folder open as `folder` into `*looked`; an error code where it cannot.
int LookAt(int folder, const std::string& name, LookedAt* looked);

/// Opens with `flags` the regular file looked at as `looked`, `name` in the folder open as
/// `folder`: that very file, or -1 with errno set (ESTALE where the name now holds another).
int OpenLookedAt(const LookedAt& looked, int folder, const std::string& name, int flags);

/// Reads into `buffer` the text of the symbolic link looked at as `looked`, `name` in the folder
/// open as `folder`, as readlinkat does; -1 with errno set (ESTALE where the name now holds
/// another link, or none).
ssize_t ReadLookedAtLink(const LookedAt& looked, int folder, const std::string& name, char* buffer,
                         std::size_t size);

/// Lets go of what LookAt holds.
void ReleaseLookedAt(LookedAt* looked);

/// Opens the folder `path` names from the folder `base` (AT_FDCWD: the current one) in one call
/// that follows no symbolic link: -1 with errno ELOOP where one is on the way, ENOSYS where the
/// system has no such call, so that the caller walks the path a component at a time.
int OpenFolderWithoutLinks(int base, const char* path);

/// Makes `to` share the blocks of `from` on the disk, its content and length becoming those of
/// `from`: 0, or -1 with errno set (ENOSYS where the system has no such call).
int CloneFile(int from, int to);

/// Copies up to `length` bytes of `from` at `from_offset` into `to` at `to_offset` inside the
/// system, the file positions unchanged: the count copied, or -1 with errno set (ENOSYS where the
/// system has no such call).
ssize_t CopyFileRange(int from, off_t from_offset, int to, off_t to_offset, std::size_t length);

/// Makes `length` bytes of `fd` from `offset` on a hole, the file's length unchanged: 0, or -1
/// with errno set (EOPNOTSUPP where the system cannot).
int PunchHole(int fd, off_t offset, off_t length);

/// Takes the path of the running program file from the system into `*path`; false where it
/// tells none, and the arguments of main name the program.
bool ProgramPath(std::string* path);

/// Fills `buffer` with `size` bytes of the system's random numbers; false where it has none to
/// give (Linux: none ready yet, early at boot, which it does not wait for).
bool SystemRandomNumbers(void* buffer, std::size_t size);

/// The address that CodeOffset counts from: one that moves with the program's code wherever the
/// system loads it, so that an offset names the same place of one program file in every run.
std::uintptr_t CodeBase();

/// When the file `info` describes was last written to (`*modified`) and last changed in any way
/// (`*changed`), as finely as the system tells.
void StatTimes(const struct stat& info, std::int64_t* modified, std::int64_t* changed);

}  // namespace firstline::platform::posix

#endif  // FIRSTLINE_PLATFORM_POSIX_INTERNAL_H_
