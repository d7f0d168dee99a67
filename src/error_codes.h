// The error codes of firstline. Every failure crosses the platform layer as one of these
// integers, in the code space of Windows, so that a code means the same on every build; each
// platform file translates its system's errors into them in one place. 0 is success.
#ifndef FIRSTLINE_ERROR_CODES_H_
#define FIRSTLINE_ERROR_CODES_H_

namespace firstline {

/// Success.
inline constexpr int kSuccess = 0;
/// The file does not exist (ERROR_FILE_NOT_FOUND).
inline constexpr int kFileNotFound = 2;
/// A directory of the path does not exist, or the path or a name in it is too long
/// (ERROR_PATH_NOT_FOUND, or ERROR_FILENAME_EXCED_RANGE).
inline constexpr int kPathNotFound = 3;
/// The process has too many open files (ERROR_TOO_MANY_OPEN_FILES).
inline constexpr int kTooManyOpenFiles = 4;
/// Access was denied, or the file may not be written (ERROR_ACCESS_DENIED).
inline constexpr int kAccessDenied = 5;
/// The handle is not valid, or the process was started without it (ERROR_INVALID_HANDLE).
inline constexpr int kInvalidHandle = 6;
/// The system ran out of memory for the call (ERROR_NOT_ENOUGH_MEMORY).
inline constexpr int kNotEnoughMemory = 8;
/// The file system, or the medium, that holds the file can only be read: a read-only mount, a
/// write-protected disk (ERROR_WRITE_PROTECT).
inline constexpr int kWriteProtected = 19;
/// The move would cross file systems (ERROR_NOT_SAME_DEVICE).
inline constexpr int kNotSameDevice = 17;
/// A write made no progress (ERROR_WRITE_FAULT).
inline constexpr int kWriteFault = 29;
/// The system failed without a more precise code (ERROR_GEN_FAILURE).
inline constexpr int kGeneralFailure = 31;
/// Another process holds the file, or a part of it, in a way that forbids the access
/// (ERROR_SHARING_VIOLATION, or ERROR_LOCK_VIOLATION).
inline constexpr int kSharingViolation = 32;
/// The system or the file system does not offer the call (ERROR_NOT_SUPPORTED).
inline constexpr int kNotSupported = 50;
/// kNotSupported from the call that puts a file in another's place keeping the old one under
/// another name: the system refuses such a step here (no such call on the file system or share,
/// access denied, a file held open, another device), and nothing has moved.
inline constexpr int kCannotExchange = kNotSupported;
/// The file exists already (ERROR_FILE_EXISTS, or ERROR_ALREADY_EXISTS).
inline constexpr int kFileExists = 80;
/// A parameter was not valid (ERROR_INVALID_PARAMETER).
inline constexpr int kInvalidParameter = 87;
/// The stream's own code: reading standard input, which the process does not have.
inline constexpr int kStreamNotOpenForInput = 104;
/// The stream's own code: writing standard output, which the process does not have.
inline constexpr int kStreamNotOpenForOutput = 105;
/// The reader of a pipe has gone (ERROR_BROKEN_PIPE).
inline constexpr int kBrokenPipe = 109;
/// The disk is full, or a quota is used up (ERROR_DISK_FULL, or ERROR_HANDLE_DISK_FULL).
inline constexpr int kDiskFull = 112;
/// Another program changed the file since it was read (ERROR_FILE_CHECKED_OUT: another is
/// editing it).
inline constexpr int kFileModified = 220;
/// The file would grow past the size limit (ERROR_FILE_TOO_LARGE).
inline constexpr int kFileTooLarge = 223;
/// A request to stop (a signal, Ctrl+C) ended the operation (ERROR_OPERATION_ABORTED).
inline constexpr int kInterrupted = 995;
/// The name was given to another file than the one found (ERROR_FILE_INVALID).
inline constexpr int kFileChanged = 1006;
/// A character has no byte in the code page it is to be written in
/// (ERROR_NO_UNICODE_TRANSLATION).
inline constexpr int kNoMapping = 1113;
/// The device failed (ERROR_IO_DEVICE).
inline constexpr int kDeviceError = 1117;
/// The replace call moved the old file to its backup name and could not move the new file into
/// place, and the old file could not be given its name back (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2).
inline constexpr int kReplacedLeftAsBackup = 1177;
/// A symbolic link on the way belongs to someone the process may not follow it for
/// (ERROR_CANT_ACCESS_FILE).
inline constexpr int kLinkNotFollowed = 1920;
/// The path holds too many symbolic links, or the path the system tells for a file names another
/// (ERROR_CANT_RESOLVE_FILENAME).
inline constexpr int kCannotResolveName = 1921;

}  // namespace firstline

#endif  // FIRSTLINE_ERROR_CODES_H_
