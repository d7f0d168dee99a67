// The operating system as the rest of firstline sees it. This header and the platform files that
// CMake picks (platform_win32.cc; or platform_posix.cc, with platform_linux.cc for the calls only
// Linux offers or platform_posix_fallback.cc for their portable stand-ins, which share
// platform_posix_internal.h) are the only places that include system headers or ask which system
// they are built for. The operations are small primitives at
// the level the modules need; what is the same on every system, such as the safe replacement of
// a file (safe_replace.cc), is written once above them. Every failure crosses this boundary as
// one of the error codes of error_codes.h, translated from the system's own in one place per
// platform file; 0 stands for success.
#ifndef FIRSTLINE_PLATFORM_H_
#define FIRSTLINE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_codes.h"
#include "line_end.h"

namespace firstline::platform {

/// An open file of the operating system: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

/// The FileHandle value that refers to nothing.
inline constexpr FileHandle kNoHandle = -1;

/// One of the standard streams a process starts with that the run uses.
enum class StandardStream { kInput, kOutput };

/// How the text of an argument or an answer arrives, which tells how it becomes a line or a
/// path. On POSIX both are the bytes as given.
enum class InputEncoding {
  /// Through the system's Unicode interface: on Windows UTF-16, held as UTF-8 by this layer.
  kUnicode,
  /// As bytes of the ANSI code page: on Windows an answer from a pipe or a file.
  kCodePage,
};

/// What an open handle refers to.
enum class HandleType { kDisk, kCharacter, kPipe, kUnknown };

/// Whether a write gives way to a request to stop the process.
enum class Stoppable { kYes, kNo };

// The process.

/// Prepares the platform layer for a run, before anything else of it is used: keeps the
/// arguments of `main`, holds the numbers of missing standard descriptors, and makes a write to
/// a pipe without reader, or one past the file-size limit, fail with an error code instead of
/// ending the process (Windows: makes a failing device fail the call instead of asking the user).
void PreparePlatform(int argc, char** argv);

/// The command line of the process as the platform delivers it.
struct CommandLine {
  /// True when `raw` holds the whole unsplit line; false when `tokens` hold the arguments.
  bool is_raw = false;
  /// The raw line, program path included, when `is_raw` is set.
  std::string raw;
  /// The arguments, program path first, when `is_raw` is not set.
  std::vector<std::string> tokens;
};

/// Fetches the process's command line afresh.
CommandLine GetProcessCommandLine();

/// Turns the input `text` into a line to compare with a file's first line and to write into it:
/// the bytes of the files' code page. On Windows a kUnicode text is converted to the ANSI code
/// page exactly, and a character it lacks fails the conversion with kNoMapping instead of
/// becoming another; on POSIX, and for kCodePage, the bytes stay as given.
int InputToLine(std::string_view text, InputEncoding encoding, std::string* line);

/// Turns the input `text` into a path as this layer takes paths (Windows: UTF-8, so that any
/// name reaches the system; POSIX: the bytes as given).
std::string InputToPath(std::string_view text, InputEncoding encoding);

/// The line end of this system's text files and console: CR LF on Windows, LF on Linux.
LineEnd TextLineEnd();

/// True when fixed texts that go out as bytes (to a file, a pipe, a POSIX terminal) are written
/// in UTF-8, as a UTF-8 locale wants, rather than in Shift_JIS; never on Windows, whose bytes are
/// Shift_JIS and whose console takes UTF-16 (WriteConsoleText).
bool TextBytesAreUtf8();

/// Where this system's users find a program's manual.
enum class ManualPlace {
  /// A manual page, shown by man.
  kManualPage,
  /// A read-me in the program's folder.
  kReadMeBesideProgram,
};

/// How this system's console programs are asked for their help, and where they send the user
/// for more.
struct HelpConventions {
  /// The switch that asks for the help besides --help: "/?" on Windows, none (empty) on POSIX.
  std::string_view help_switch;
  /// Where the manual is: a manual page on POSIX, the read-me beside the program on Windows.
  ManualPlace manual;
};

/// The help conventions of this system.
HelpConventions SystemHelpConventions();

// Paths.

/// Takes the current working directory into `directory`; false when it cannot be taken.
bool CurrentDirectory(std::string* directory);

/// Appends the path separator to `directory` unless its last character already is one.
void AppendSeparator(std::string* directory);

/// True when `path` does not depend on the current directory (it names a root or a drive).
bool IsAbsolutePath(std::string_view path);

/// Appends to `*files` the files that the file argument `argument` stands for. On Windows, where
/// a program expands its own wildcards, a name whose last part holds * or ? stands for the files
/// (not the folders, nor hidden or system files) that match it in the folder it names, as
/// LongNameMatches of wildcard.h tells (a.* also stands for a, *. for the names without an
/// extension), in the order Windows shows names, each with that folder's part of `argument` in
/// front; a name ending in a dot or a blank is given in the \\?\ form, which alone reaches it.
/// A pattern that matches no file stands for itself. On POSIX, where the shell expands,
/// `argument` stands for itself.
void ExpandFileArgument(const std::string& argument, std::vector<std::string>* files);

/// The position in `path` where its last component, the file's own name, starts: just after
/// the last separator, or 0 where it has none.
std::size_t NameStart(std::string_view path);

/// A number no one can guess, from the system's random numbers.
std::uint32_t UnpredictableNumber();

// Folders and the files in them.

class HeldFolder;

/// Asks the system whether a name made in `folder` could not be removed again (Linux: an
/// append-only or immutable folder). Never on Windows, nor on POSIX without the Linux calls.
bool FolderKeepsNames(const HeldFolder& folder);

/// Asks the system whether the file system that holds `folder` can only be read (POSIX: mounted
/// read-only; Windows: a read-only volume, such as a write-protected disk). A folder whose file
/// system cannot be asked is taken to be writable: a write there fails as it comes.
bool FolderOnReadOnlyFileSystem(const HeldFolder& folder);

/// A folder the process holds open, through which the files in it are reached by their own
/// names, so that no later step looks up the folders on the way to it again, whoever moves or
/// replaces them meanwhile: on POSIX a descriptor of the folder; on Windows its full path, by
/// which the system is handed its files' names. Released when the last Place in it goes.
class HeldFolder {
 public:
  /// Takes over `handle` (kNoHandle where the platform holds none) for the folder reached as
  /// `path`, which ends in a separator or is empty for the current folder.
  HeldFolder(FileHandle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  /// Releases the handle.
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  /// The folder's handle, or kNoHandle.
  FileHandle handle() const { return handle_; }
  /// The path the folder was reached by, ending in a separator, or empty for the current folder:
  /// what a name in it is shown with.
  const std::string& path() const { return path_; }

  /// True where a name made in the folder could not be removed again, so that no file of the
  /// run's own is made there: FolderKeepsNames, asked at the first call only.
  bool KeepsNames() const { return Ask(FolderKeepsNames, &names_kept_); }

  /// True where the folder's file system can only be read, so that no file in it is written:
  /// FolderOnReadOnlyFileSystem, asked at the first call only.
  bool OnReadOnlyFileSystem() const { return Ask(FolderOnReadOnlyFileSystem, &read_only_); }

 private:
  /// What the system answered to a question about the folder, once asked.
  enum class Answer { kNotAsked, kNo, kYes };

  /// The answer to `question`, asked of the system where `*answer` does not hold it yet.
  bool Ask(bool (*question)(const HeldFolder&), Answer* answer) const {
    if (*answer == Answer::kNotAsked) *answer = question(*this) ? Answer::kYes : Answer::kNo;
    return *answer == Answer::kYes;
  }

  FileHandle handle_;
  std::string path_;
  /// What KeepsNames found, kept for its later calls.
  mutable Answer names_kept_ = Answer::kNotAsked;
  /// What OnReadOnlyFileSystem found, kept for its later calls.
  mutable Answer read_only_ = Answer::kNotAsked;
};

/// A held folder, shared by the places in it.
using Folder = std::shared_ptr<const HeldFolder>;

/// A file named by its own name within a held folder.
struct Place {
  /// The folder; none for a place that names nothing.
  Folder folder;
  /// The file's own name in it, without a separator; empty for a place that names nothing.
  std::string name;

  /// True when the place names a file.
  bool names_file() const { return folder != nullptr && !name.empty(); }
  /// The path the file is shown by: its folder's path and its name.
  std::string ShownPath() const { return folder != nullptr ? folder->path() + name : name; }
};

/// The owners that tell whether a symbolic link may be followed (POSIX).
struct LinkOwners {
  /// The link's owner.
  std::uint32_t link = 0;
  /// The owner of the folder that holds the link.
  std::uint32_t folder = 0;
  /// True when that folder is sticky and anyone may write to it, as /tmp.
  bool folder_shared = false;
  /// The owner of the file or folder the link leads to.
  std::uint32_t leads_to = 0;
};

/// True when a process run by `user` may follow a symbolic link with `owners`: one that belongs
/// to that user, to root, or to the owner of what it leads to, so that no one plants a link to
/// another's file for a run of root's to rewrite; and, in a sticky folder anyone may write to,
/// only one that belongs to that user or to the folder's owner, whatever the system's own
/// setting for such links.
inline bool MayFollowLink(const LinkOwners& owners, std::uint32_t user) {
  if (owners.folder_shared && owners.link != user && owners.link != owners.folder) return false;
  return owners.link == user || owners.link == 0 || owners.link == owners.leads_to;
}

/// Opens and holds the folder `path` names, which is empty for the current folder and else ends
/// in a separator. On POSIX each folder on the way is opened from the one before, and a symbolic
/// link on the way is followed only where MayFollowLink allows (else kLinkNotFollowed); a
/// missing folder is kPathNotFound. On Windows its path is held, and a missing folder shows when
/// a file in it is opened.
int OpenFolder(std::string_view path, Folder* folder);

/// Holds the system's folder for temporary files: on Linux TMPDIR where it names an absolute
/// path, else /tmp; on Windows the one the system tells.
int OpenTemporaryFolder(Folder* folder);

/// Makes a change of names in `folder` durable (nothing on Windows, where the move itself
/// writes through).
int SyncFolder(const HeldFolder& folder);

// Files.

/// Names one file whatever path reaches it: its volume and its number there. Zero in both
/// stands for a file whose identity could not be taken.
struct FileIdentity {
  /// The volume (device) that holds the file.
  std::uint64_t volume = 0;
  /// The file's number on its volume.
  std::uint64_t index = 0;

  /// True when the system told the identity.
  bool known() const { return volume != 0 || index != 0; }

  /// True when both are the known identity of one file: an identity that could not be taken
  /// equals none, itself included.
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.known() && a.volume == b.volume && a.index == b.index;
  }
  /// True unless both are the known identity of one file.
  friend bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
};

/// What the replacement of a file needs to know of it, taken from its open handle.
struct FileFacts {
  /// Which file it is.
  FileIdentity identity;
  /// How many names (hard links) the file has.
  std::uint32_t links = 1;
  /// POSIX: the permission bits, set-id bits included; 0 on Windows.
  std::uint32_t mode = 0;
  /// POSIX: the owning user; 0 on Windows.
  std::uint32_t owner = 0;
  /// POSIX: the owning group; 0 on Windows.
  std::uint32_t group = 0;
  /// The size of the file's content in bytes.
  std::uint64_t size = 0;
  /// When the content was last written, in the system's own units: only compared for equality.
  std::int64_t modified = 0;
  /// When the file was last changed in any way (content, names, properties), in the system's own
  /// units; a program cannot set it back. Only compared for equality.
  std::int64_t changed = 0;
  /// The room the file takes on the disk in bytes, where the system tells it (POSIX); else the
  /// largest number, as for a file without holes.
  std::uint64_t allocated = UINT64_MAX;

  /// How many bytes of the content are data rather than holes, as far as the room the file takes
  /// tells: what a copy of it needs on the disk.
  std::uint64_t DataSize() const { return size < allocated ? size : allocated; }
};

/// Opens for reading, as OpenFileToRead does, the file `given` names, and tells where it is:
/// `*file` is `given`, or, where `given` is a symbolic link that may be followed (on POSIX as
/// MayFollowLink tells, for each link on the way; on Windows always), the place of the file it
/// finally leads to, in a folder of its own. kFileNotFound where there is no file to tell of (none,
/// a directory, a device, a FIFO), another code where there is one that cannot be opened, such as
/// kLinkNotFollowed for a link that may not be followed and kCannotResolveName for more links
/// than the system follows. Nothing but a regular file (on Windows a disk file) is ever opened
/// for reading.
int OpenExistingFile(const Place& given, Place* file, FileHandle* handle, FileFacts* facts);

/// Opens the existing disk file `place` itself names for reading, and tells its facts as it was
/// opened. Anything but a disk file (a device, a pipe; on POSIX a symbolic link, which is not
/// followed) is refused with kAccessDenied. On Windows others may read the file meanwhile but not
/// write it; on POSIX nothing keeps them from it.
int OpenFileToRead(const Place& place, FileHandle* handle, FileFacts* facts);

/// Opens the existing disk file `place` itself names for reading and writing, to rewrite it in
/// place, and tells its facts as it was opened.
int OpenFileToUpdate(const Place& place, FileHandle* handle, FileFacts* facts);

/// What a new file made for the content of another holds.
enum class Holding {
  /// The new content, hidden from the user until it takes the file's place.
  kNewContent,
  /// A copy of the old content, for the user to find.
  kOldContent,
};

/// Creates the file `place` names for reading and writing, provided no file has that name yet
/// (else kFileExists): on POSIX with the mode 0600; on Windows shared with no one, with an access
/// list that grants the process's user alone any access, and hidden where it holds the new
/// content.
int CreateExclusive(const Place& place, Holding holding, FileHandle* handle);

/// Tells what the replacement of a file needs to know of the file open as `handle`.
int QueryFile(FileHandle handle, FileFacts* facts);

/// True where the file open as `handle` is on a file system of layers, which copies a file that
/// is only in a lower layer up to the upper one when it is first opened for writing: the copy may
/// have another identity and change time, and no longer shares the names the file had in the
/// lower layer, but keeps its content, size, modification time, mode, owner and group (Linux:
/// overlayfs). Never on Windows, nor on POSIX without the Linux calls.
bool CopiesUpForWriting(FileHandle handle);

/// Tells what the replacement of a file needs to know of the file that `place` itself names,
/// without following a symbolic link.
int QueryName(const Place& place, FileFacts* facts);

/// Makes other programs wait to open the file open as `handle`, which this process alone has
/// open, until LetOthersIn or until it is closed (Linux: a write lease, which the system breaks
/// after /proc/sys/fs/lease-break-time seconds). Fails where the system grants no such hold: the
/// file open elsewhere, a process that does not own it, a file system without leases, and always
/// on POSIX without the Linux calls (kNotSupported), which has no leases. Nothing on Windows,
/// where the file opened to update is shared with readers only.
int HoldOthersOff(FileHandle handle);

/// True while the hold that HoldOthersOff took on `handle` still keeps other writers out: false
/// once the system broke it for another program that opened the file to write (Linux: after
/// lease-break-time). Always true on Windows, where no other program can open the file to write
/// while it is open to update; always false on POSIX without the Linux calls, which holds none.
bool WritersStillHeldOff(FileHandle handle);

/// True while the hold that HoldOthersOff took on `handle` is whole: no other program has opened
/// the file since, nor waits to (Linux: the lease is not being broken). Always true on Windows;
/// always false on POSIX without the Linux calls.
bool HoldIntact(FileHandle handle);

/// Ends what HoldOthersOff began; failures are ignored, since closing the file ends it too.
void LetOthersIn(FileHandle handle);

/// Makes other programs that open the file open as `handle`, to read only, for writing wait until
/// it is closed (Linux: a read lease, which the system breaks after
/// /proc/sys/fs/lease-break-time seconds). kSharingViolation where another program has the file
/// open for writing already; another code where no such hold can be had: a process that does not
/// own the file, a file system without leases, and always on POSIX without the Linux calls and on
/// Windows (kNotSupported), where the file opened to read is shared with readers only anyway.
int HoldWritersOff(FileHandle handle);

/// True once the system told the process that another program waits for one of its holds
/// (Linux: the signal of a broken lease), from which on WriterWaits is worth asking; never where
/// no hold can be had.
bool HoldBrokenSomewhere();

/// True where another program opened the file open as `handle`, held by HoldWritersOff, for
/// writing since (Linux: the lease is being broken, or is gone), or where that cannot be told.
bool WriterWaits(FileHandle handle);

/// Makes the file open as `handle` take room for `size` bytes on the disk at once, without
/// changing its length, so that a file that cannot fit fails before it is written: kDiskFull
/// where the room is missing, kSuccess where it is taken or the system cannot take it cheaply.
/// Room left over is freed by TruncateHere. On Linux fallocate keeping the size; on POSIX without
/// the Linux calls nothing is taken, and kSuccess answers: a missing room fails the writing.
int ReserveSpace(FileHandle handle, std::uint64_t size);

/// Makes the file open as `to` hold the content of the file open as `from`, and take its length,
/// by sharing its blocks on the disk rather than copying them, which takes neither room nor
/// writing (Linux: on btrfs, or xfs with reflink). Fails where the file system cannot share them
/// (another one, or the two files on different file systems), and always on Windows and on POSIX
/// without the Linux calls; `to` then holds, at most, some of `from`'s bytes at their own offsets,
/// and the caller copies them.
int ShareContent(FileHandle from, FileHandle to);

/// Finds the first run of data in the file open as `handle` from `offset` on, short of `end`: it
/// spans [*data_begin, *data_end), both `end` where only holes are left before it. Where the
/// system tells no holes (Windows, POSIX without SEEK_DATA), all of [offset, end) is data. Moves
/// the file position.
int NextData(FileHandle handle, std::uint64_t offset, std::uint64_t end, std::uint64_t* data_begin,
             std::uint64_t* data_end);

/// Copies up to `length` bytes of the file open as `from`, at `from_offset`, into the file open
/// as `to`, at `to_offset`, inside the system, which may share the blocks (Linux:
/// copy_file_range); the file positions stay. `*copied` tells how many, 0 at the end of `from`.
/// kNotSupported where the system cannot copy between the two (no such call, another file
/// system), having copied nothing: the caller copies by reading and writing from there on; always
/// on Windows and on POSIX without the Linux calls. With Stoppable::kYes a request to stop makes
/// it fail with kInterrupted.
int CopyRange(FileHandle from, std::uint64_t from_offset, FileHandle to, std::uint64_t to_offset,
              std::uint64_t length, std::uint64_t* copied, Stoppable stoppable);

/// Makes the `length` bytes of the file open as `handle` from `offset` on read as zeros, giving
/// their room on the disk back, the file's length unchanged (Linux: a hole punched). kNotSupported
/// where the file system cannot, and always on Windows and on POSIX without the Linux calls: the
/// caller writes the zeros.
int ClearRange(FileHandle handle, std::uint64_t offset, std::uint64_t length);

/// Refuses the file at `place`, described by `facts`, where it may not be written: with
/// kWriteProtected where its folder's file system can only be read
/// (HeldFolder::OnReadOnlyFileSystem); with kAccessDenied where it is read-only (POSIX: no write
/// permission bit at all, also for root; Windows: the read-only, hidden or system attribute), or
/// one the process has no write access to.
int CheckWritable(const Place& place, const FileFacts& facts);

/// True when a new file made by this process has another owner or group than the file `facts`
/// describes, so that CopyOwnership has to hand it over (POSIX); never on Windows.
bool NeedsHandOver(const FileFacts& facts);

/// Gives the new file `output` the owner and group of the file described by `facts` where they
/// differ from the process's own; `*kept` is false where the system does not allow it. A change
/// of owner clears a file's set-id bits and capabilities, so it comes before they are given.
int CopyOwnership(const FileFacts& facts, FileHandle output, bool* kept);

/// Gives the new file `output` the extended attributes of the file open as `source`, POSIX ACLs
/// and security labels included, and takes from it those that `source` lacks (such as an ACL
/// inherited from its directory). Done after the content is written, which clears a file's
/// capabilities, and before CopyPermissions, so that an ACL is set while the new file still
/// grants nothing beyond its owner. `*kept` is false where the new file does not take them all
/// (no privilege, no support, a size limit). On Windows it gives the new file the access list
/// (DACL) of `source`, protected where that one is, and `*kept` is false where the system refuses
/// it, which sends the new content into the file in place; the replace call carries the rest
/// over (attributes, named streams, the short name). On POSIX without the Linux calls none are
/// known, none are copied, and `*kept` is true: ReplaceKeepingOld never puts the new file in the
/// target's place there, so the new content goes into the file itself, which keeps whatever it
/// carries.
int CopyExtendedAttributes(FileHandle source, FileHandle output, bool* kept);

/// Gives the new file `output` the permissions of the file described by `facts`; done after
/// the content is written, since writing may clear set-id bits. kNotSupported where the file
/// system stores no such mode and refuses it (POSIX: EPERM, as vfat answers, or EOPNOTSUPP), so
/// that the new file keeps the one the file system shows for it; a FUSE driver without the call
/// (ENOSYS) fails it.
int CopyPermissions(const FileFacts& facts, FileHandle output);

/// Reads up to `size` bytes into `buffer`; `*count` is 0 at the end of the input. A Windows
/// console is read as UTF-16 and delivered in UTF-8 (see EncodingOfInput).
int ReadBytes(FileHandle handle, char* buffer, std::size_t size, std::size_t* count);

/// Writes all `size` bytes, going on after a short write; a write that makes no progress fails.
/// With Stoppable::kYes, a request to stop during a replacement makes it fail with kInterrupted.
int WriteBytes(FileHandle handle, const char* data, std::size_t size,
               Stoppable stoppable = Stoppable::kYes);

/// Moves the file position of `handle` to the start.
int SeekToStart(FileHandle handle);

/// Moves the file position of `handle` to `offset` bytes from the start.
int SeekTo(FileHandle handle, std::uint64_t offset);

/// Writes all `size` bytes at the end of the file open as `handle`, wherever that end is when
/// each byte arrives: bytes another program appended meanwhile stay before them. A request to
/// stop makes it fail with kInterrupted, as WriteBytes does.
int WriteAtEnd(FileHandle handle, const char* data, std::size_t size);

/// Cuts the file open as `handle` at its current position.
int TruncateHere(FileHandle handle);

/// Cuts the file open as `handle` to `size` bytes, in one call.
int CutAt(FileHandle handle, std::uint64_t size);

/// Flushes the file's content to the disk.
int FlushFile(FileHandle handle);

/// Flushes every file's content and names on the file system that holds the file open as
/// `handle` to the disk, in one go, as FlushFile does for one file; it fails where writing any of
/// them failed since `handle` was opened (Linux: syncfs). kNotSupported where the system flushes
/// only file by file: on Windows, and on POSIX without the Linux calls.
int FlushFileSystemOf(FileHandle handle);

/// Asks the system to start writing what was written to the file so far to the disk, without
/// waiting, so that a later FlushFile has less left to do (Linux: sync_file_range); nothing where
/// the system has no such request, as POSIX without the Linux calls.
void StartWriteBack(FileHandle handle);

/// Releases a handle opened by this layer.
int CloseFile(FileHandle handle);

/// The outcome of an opening that ended in `opened`, the file open as `*handle` with `facts`,
/// where the file meant is the one `expected` names: `opened` where it failed, where `expected`
/// is unknown (the system did not tell it) or where it is that file; else kFileChanged, the other
/// file being closed again and `*handle` kNoHandle.
inline int KeepIfSameFile(int opened, const FileIdentity& expected, const FileFacts& facts,
                          FileHandle* handle) {
  if (opened != kSuccess || !expected.known() || facts.identity == expected) return opened;
  CloseFile(*handle);
  *handle = kNoHandle;
  return kFileChanged;
}

/// Removes the file `place` names. Where it was its last name and no one has it open, its content
/// is freed before this returns: a run leaves the room it gave back free (in proportion to the
/// size, about 0.4 ms a MiB on Linux).
int RemoveFile(const Place& place);

/// How many files the process may have open at once, the standard streams included.
std::size_t MostOpenFiles();

// After an exchange of names. Once ReplaceKeepingOld has moved a file, the replacement must be
// able to check the name, give it back and clean up whatever memory is left: ReplaceKeepingOld,
// QueryName, HoldIntact, WriterWaits, RemoveFile, SyncFolder and CloseFile never throw. Where one
// of them needs memory it cannot get, it fails with kNotEnoughMemory instead, as it would for any
// other failure of the system, having moved nothing.

/// Puts the file at `from` under the name of `to`, in the same folder, in one step that never
/// leaves `to` without a file. On success the file that held `to` is at `*displaced`, a name
/// beside `from`, and stays there until the caller removes it: on Linux `from` itself, the two
/// names being exchanged; on Windows the replace call's backup name, new and made for this call
/// alone, also where `from` is such a backup name itself. So the same call with `*displaced` as
/// `from` gives the name back. kCannotExchange where the system refuses such a step here (no such
/// call on the file system or share, access denied, a file held open, another device), and always
/// on POSIX without the Linux calls, which has no such call: nothing has moved then.
/// kReplacedLeftAsBackup where the replace call left the file that held `to` under the backup name
/// alone, which `*displaced` holds.
int ReplaceKeepingOld(const Place& from, const Place& to, Place* displaced);

// Requests to stop (Ctrl+C, a termination, a hang-up, a closing console).

/// From now on a request to stop is noted instead of ending the process, so that a replacement
/// can clean up.
void CatchStopRequests();

/// True when a request to stop was noted since CatchStopRequests, also after
/// ReleaseStopRequests.
bool StopRequested();

/// Gives requests to stop their default action again; a request noted meanwhile stays noted.
void ReleaseStopRequests();

/// Ends the process as the noted request to stop would have ended it, now that the cleanup is
/// done: on POSIX by the same signal with its default action, so that the caller sees a process
/// ended by it; on Windows with the exit code of a break from the keyboard.
[[noreturn]] void EndAsStopped();

// The console and the failure report.

/// Gets the process's handle for `stream`; fails when the process was started without it.
int GetStandardHandle(StandardStream stream, FileHandle* handle);

/// Tells what `handle` refers to; kUnknown when it cannot be told.
HandleType TypeOfHandle(FileHandle handle);

/// How the answers read from the standard input `handle` arrive: kUnicode from a Windows
/// console, else kCodePage.
InputEncoding EncodingOfInput(FileHandle handle);

/// True when `handle` is a console that takes Unicode text (Windows), which WriteConsoleText
/// then writes; never on POSIX, where a terminal takes bytes.
bool IsUnicodeConsole(FileHandle handle);

/// Writes the UTF-8 `text` to the console `handle` as UTF-16, so that it reads right whatever
/// the console's code page.
int WriteConsoleText(FileHandle handle, std::string_view text);

/// True when standard error is a console that takes Unicode text, which WriteStandardError then
/// takes in UTF-8.
bool StandardErrorTakesUnicode();

/// `name`, a path or a program file name as this layer holds it, in the bytes that fixed texts
/// are written in where they go out as bytes: Shift_JIS on Windows (a character it lacks becomes
/// "?"), as held on POSIX.
std::string NameAsTextBytes(std::string_view name);

/// Loads the string resource `id` into `*text` in UTF-8; false where the platform keeps no such
/// resource.
bool LoadResourceText(int id, std::string* text);

/// The file name of the running program, without its directory, as this layer holds names.
std::string ProgramFileName();

/// The offset of a code address from the load address of the program.
std::uint32_t CodeOffset(const void* address);

/// Writes `text` to standard error, ignoring failures: in UTF-8, written as UTF-16, where
/// StandardErrorTakesUnicode, else the bytes as given.
void WriteStandardError(std::string_view text);

// How names are shown.

/// True when a backslash in a name is an ordinary character, shown doubled so that every escape
/// in a shown name reads one way (POSIX); false where it is the path separator (Windows).
bool BackslashIsOrdinary();

}  // namespace firstline::platform

#endif  // FIRSTLINE_PLATFORM_H_
