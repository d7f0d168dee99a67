// The platform layer over the ANSI Win32 calls. Only this file, its POSIX sibling and platform.h
// may include system headers. Win32 error codes are the code space of platform.h already;
// TranslateError is the one place that turns a GetLastError() value into a returned code.
#define _CRT_RAND_S  // Declares rand_s, the system's unpredictable numbers.
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform.h"

namespace firstline::platform {
namespace {

// The longest path the ANSI calls take, without its terminating NUL.
constexpr std::size_t kMaxPathBytes = MAX_PATH - 1;

// The block size for copying whole files.
constexpr DWORD kCopyBlockSize = 64 * 1024;

// The most bytes handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxTransfer = 1 << 30;

// How many unpredictable names are tried for a new file before giving up.
constexpr int kNameAttempts = 16;

// How long a closing console, a logoff or a shutdown waits for a replacement to clean up. The
// system ends the process once the handler returns, and after about 5 seconds in any case.
constexpr DWORD kCloseGraceMilliseconds = 4000;

// The one translation of a GetLastError() value. The codes are passed through; a failure the
// system gave no code for becomes ERROR_GEN_FAILURE, so that it never reads as success.
int TranslateError(DWORD error) { return error == ERROR_SUCCESS ? 31 : static_cast<int>(error); }

int LastError() { return TranslateError(GetLastError()); }

HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// A path with a NUL byte inside cannot be handed to the system without naming another file.
bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool IsSeparator(char byte) { return byte == '\\' || byte == '/'; }

// The position of the last path separator in `path`, stepping by characters of the ANSI code
// page so that the second byte of a character such as ソ (0x83 0x5C) is never taken for one;
// npos when there is none.
std::size_t LastSeparator(std::string_view path) {
  std::size_t found = std::string_view::npos;
  for (std::size_t pos = 0; pos < path.size(); pos += CharacterLength(path, pos)) {
    if (IsSeparator(path[pos])) found = pos;
  }
  return found;
}

// Owns a handle and closes it when dropped, ignoring a failure to close.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Lets go of the handle without closing it.
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// Opens the existing file at `path` with `access`, letting others share `share`.
HANDLE OpenExisting(const std::string& path, DWORD access, DWORD share) {
  return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Opens the disk file at `path` with `access`, others may only read it meanwhile. Anything
// else that CreateFileA can open by name (a device such as CON or NUL, a pipe) is refused.
int OpenDiskFile(const std::string& path, DWORD access, ScopedHandle* file) {
  if (HoldsNul(path)) return ERROR_FILE_NOT_FOUND;
  file->Reset(OpenExisting(path, access, FILE_SHARE_READ));
  if (!file->valid()) return LastError();
  if (GetFileType(file->get()) == FILE_TYPE_DISK) return 0;
  file->Reset();
  return ERROR_ACCESS_DENIED;
}

// Takes what the system tells of the file at `path`: its identity, its links.
int FileInformation(const std::string& path, BY_HANDLE_FILE_INFORMATION* information) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ScopedHandle file(OpenExisting(path, FILE_READ_ATTRIBUTES, kShareAll));
  if (!file.valid() || !GetFileInformationByHandle(file.get(), information)) return LastError();
  return 0;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return {
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// True unless both identities are known and differ.
bool IsSameFile(const FileIdentity& expected, const FileIdentity& found) {
  bool known = expected.volume != 0 || expected.index != 0;
  return !known || (expected.volume == found.volume && expected.index == found.index);
}

// Set by the console control handler while a replacement is under way; reset when it ends.
std::atomic<bool> g_stop_requested{false};

// Whether a write gives way to a request to stop. Putting old content back never does.
enum class Interruptible { kNo, kYes };

int WriteAll(HANDLE handle, const char* data, std::size_t size, Interruptible interruptible) {
  while (size > 0) {
    if (interruptible == Interruptible::kYes && g_stop_requested) return kErrorInterrupted;
    DWORD done = 0;
    DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
    if (!WriteFile(handle, data, chunk, &done, nullptr)) return LastError();
    // A short write (Wine reports one on a full disk) goes on; the next call tells why.
    if (done == 0) return ERROR_WRITE_FAULT;  // No progress.
    data += done;
    size -= done;
  }
  return 0;
}

}  // namespace

void StartProcess(int /*argc*/, char** /*argv*/) {
  // A missing disk or a failing device fails the call instead of asking the user in a box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

CommandLine GetProcessCommandLine() {
  CommandLine line;
  line.is_raw = true;
  line.raw = GetCommandLineA();
  return line;
}

std::size_t CharacterLength(std::string_view text, std::size_t pos) {
  const char* start = text.data() + pos;
  const char* next = CharNextA(start);
  return next > start ? static_cast<std::size_t>(next - start) : 1;
}

bool CurrentDirectory(std::string* directory) {
  char buffer[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  // A longer directory does not fit: the call returns the size it would need.
  if (length == 0 || length >= sizeof buffer) return false;
  directory->assign(buffer, length);
  return true;
}

void AppendSeparator(std::string* directory) {
  // The last character, not the last byte: a folder named ソ ends in the byte 0x5C.
  std::size_t separator = LastSeparator(*directory);
  if (directory->empty() || separator != directory->size() - 1) directory->push_back('\\');
}

bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  bool letter = path.size() >= 2 &&
                ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':';  // A drive: "C:\x" or the drive-relative "C:x".
}

bool IsExistingFile(const std::string& path, FileIdentity* identity) {
  if (HoldsNul(path) || path.size() > kMaxPathBytes) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // The identity is taken where the file can be opened for its attributes; else it stays
  // unknown, and the later checks let any file pass.
  BY_HANDLE_FILE_INFORMATION information{};
  *identity = FileInformation(path, &information) == 0 ? IdentityOf(information) : FileIdentity{};
  return true;
}

int OpenFileToRead(const std::string& path, const FileIdentity* expected, FileHandle* handle) {
  ScopedHandle file;
  int error = OpenDiskFile(path, GENERIC_READ, &file);
  if (error != 0) return error;
  BY_HANDLE_FILE_INFORMATION information{};
  if (expected != nullptr && GetFileInformationByHandle(file.get(), &information) &&
      !IsSameFile(*expected, IdentityOf(information))) {
    return kErrorFileChanged;
  }
  *handle = FromHandle(file.Release());
  return 0;
}

int ReadBytes(FileHandle handle, char* buffer, std::size_t size, std::size_t* count) {
  DWORD done = 0;
  DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
  if (!ReadFile(ToHandle(handle), buffer, chunk, &done, nullptr)) {
    // The writer of a pipe has gone: the input has ended.
    if (GetLastError() != ERROR_BROKEN_PIPE) return LastError();
    done = 0;
  }
  *count = done;
  return 0;
}

int WriteBytes(FileHandle handle, const char* data, std::size_t size) {
  return WriteAll(ToHandle(handle), data, size, Interruptible::kYes);
}

int CloseFileHandle(FileHandle handle) { return CloseHandle(ToHandle(handle)) ? 0 : LastError(); }

int GetStandardHandle(StandardStream stream, FileHandle* handle) {
  DWORD which = stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE;
  HANDLE standard = GetStdHandle(which);
  if (standard == INVALID_HANDLE_VALUE) return LastError();
  if (standard == nullptr) return ERROR_INVALID_HANDLE;  // Started without it.
  *handle = FromHandle(standard);
  return 0;
}

HandleType TypeOfHandle(FileHandle handle) {
  switch (GetFileType(ToHandle(handle))) {
    case FILE_TYPE_CHAR:
      return HandleType::kCharacter;
    case FILE_TYPE_DISK:
      return HandleType::kDisk;
    case FILE_TYPE_PIPE:
      return HandleType::kPipe;
    default:
      return HandleType::kUnknown;
  }
}

bool ConsoleUsesUtf8() { return false; }  // The fixed texts are Shift_JIS bytes on Windows.

bool LoadResourceText(int id, std::string* text) {
  // With a buffer size of 0, LoadStringW hands out the resource itself, not NUL-terminated.
  const wchar_t* wide = nullptr;
  int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id),
                           reinterpret_cast<LPWSTR>(&wide), 0);
  if (length <= 0 || wide == nullptr) return false;
  int size = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, length, converted.data(), size, nullptr, nullptr);
  *text = std::move(converted);
  return true;
}

std::string ProgramFileName() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // Cut short: try a larger buffer.
  }
  std::size_t separator = LastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::uint32_t CodeOffset(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                    reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)));
}

void WriteReport(std::string_view text) {
  // The console shows the OEM code page; a Japanese system has 932 for both, so nothing changes.
  std::string oem(text);
  CharToOemBuffA(oem.c_str(), oem.data(), static_cast<DWORD>(oem.size()));
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != INVALID_HANDLE_VALUE && error != nullptr) {
    WriteAll(error, oem.data(), oem.size(), Interruptible::kNo);
  }
}

// Replacing a file.
//
// As on POSIX: the new content goes to a new file beside the target, created exclusively under
// an unpredictable name, which is put over the target once it is complete and flushed. ReplaceFileA
// keeps the target's security descriptor and other properties; where it fails, MoveFileExA
// replaces the target with the new file itself. Either way the target holds the old or the whole
// new content at every moment. Where a move would lose something (other hard links of the target,
// no new file possible in its directory, a move the system refuses), the new content is copied
// into the target itself, after a flushed copy of the old content has been made to put back on
// failure. A Ctrl+C, a Ctrl+Break or a closing console during the replacement makes the next
// write fail, so that the run removes the new file and leaves the target as it was.
//
// The attributes are checked here: CreateFileA refuses to overwrite a read-only, hidden or system
// file, but moving a new file over it would not (nor does Wine's CreateFileA for root).

struct Replacement {
  std::string target;     // The full path of the file being replaced.
  std::string temporary;  // The new content.
  HANDLE output = INVALID_HANDLE_VALUE;
  bool in_place = false;
  bool committed = false;
  bool handler_set = false;
};

namespace {

// Set when no replacement is under way, so that a closing console's handler need not wait.
HANDLE ReplacementEnded() {
  static HANDLE ended = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  return ended;
}

BOOL WINAPI NoteStopRequest(DWORD event) {
  g_stop_requested = true;
  // The system ends the process as soon as the handler returns from these events; waiting lets
  // the run remove the new file first.
  bool ends_process = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
  HANDLE ended = ReplacementEnded();
  if (ends_process && ended != nullptr) WaitForSingleObject(ended, kCloseGraceMilliseconds);
  return TRUE;  // Handled: the process goes on to clean up.
}

void CatchStopRequests(Replacement* replacement) {
  HANDLE ended = ReplacementEnded();
  if (ended != nullptr) ResetEvent(ended);
  replacement->handler_set = SetConsoleCtrlHandler(NoteStopRequest, TRUE) != 0;
}

void ReleaseStopRequests(Replacement* replacement) {
  if (replacement->handler_set) SetConsoleCtrlHandler(NoteStopRequest, FALSE);
  replacement->handler_set = false;
  g_stop_requested = false;
  HANDLE ended = ReplacementEnded();
  if (ended != nullptr) SetEvent(ended);
}

int FullPath(const std::string& path, std::string* full) {
  DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return LastError();
  std::string buffer(size, '\0');
  DWORD length = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
  if (length == 0 || length >= size) return length == 0 ? LastError() : ERROR_FILENAME_EXCED_RANGE;
  buffer.resize(length);
  *full = std::move(buffer);
  return 0;
}

// Refuses a target that is a directory or has one of the attributes that forbid overwriting it.
int CheckAttributes(const std::string& target) {
  constexpr DWORD kRefused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  return (attributes & kRefused) != 0 ? ERROR_ACCESS_DENIED : 0;
}

// Counts the names of the target. The handle asks for no data access, so it does not clash
// with the run's own reading handle.

std::string DirectoryOf(const std::string& path) {
  std::size_t separator = LastSeparator(path);
  return separator == std::string::npos ? "." : path.substr(0, separator);
}

// The system's directory for temporary files, without a separator at its end.
std::string TemporaryDirectory() {
  char buffer[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof buffer, buffer);
  if (length == 0 || length >= sizeof buffer) return ".";
  std::string directory(buffer, length);
  if (LastSeparator(directory) == directory.size() - 1) directory.pop_back();
  return directory;
}

// A name no one can guess: "." and 8 hexadecimal digits from the system's random numbers.
std::string UnpredictableName() {
  unsigned int number = 0;
  if (rand_s(&number) != 0) number = GetTickCount() ^ (GetCurrentProcessId() << 16);
  char name[16];
  std::snprintf(name, sizeof name, ".%08X.tmp", number);
  return name;
}

// Creates a new file with an unpredictable name in `directory`, for reading and writing and
// shared with no one, and stores its path in `*path`.
int CreateTemporary(const std::string& directory, std::string* path, HANDLE* handle) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = directory + "\\" + UnpredictableName();
    HANDLE created = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      *path = std::move(name);
      *handle = created;
      return 0;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return TranslateError(error);
  }
  return ERROR_FILE_EXISTS;
}

// Creates a new file for the content of `target`: beside it when its directory allows, else in
// the directory for temporary files, and then `*beside` is false.
int CreateNewFileFor(const std::string& target, std::string* path, HANDLE* handle, bool* beside) {
  *beside = CreateTemporary(DirectoryOf(target), path, handle) == 0;
  return *beside ? 0 : CreateTemporary(TemporaryDirectory(), path, handle);
}

int SeekToStart(HANDLE file) {
  LARGE_INTEGER start{};  // 64-bit positions: files over 4 GiB work on the 32-bit build too.
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ? 0 : LastError();
}

// Copies all of `from` into `to` from their starts through `buffer` (kCopyBlockSize bytes),
// cuts `to` to the length copied and flushes it.
int CopyWhole(HANDLE from, HANDLE to, char* buffer, Interruptible interruptible) {
  int error = SeekToStart(from);
  if (error == 0) error = SeekToStart(to);
  std::size_t count = 1;
  while (error == 0 && count > 0) {
    error = ReadBytes(FromHandle(from), buffer, kCopyBlockSize, &count);
    if (error == 0) error = WriteAll(to, buffer, count, interruptible);
  }
  if (error != 0) return error;
  return SetEndOfFile(to) && FlushFileBuffers(to) ? 0 : LastError();
}

// Copies the new content into the target itself. A flushed copy of the old content is made
// first and put back if the copy fails; should even that fail, the copy is left for the user.
// The one allocation comes first, so that exhausted memory finds nothing changed.
int CopyIntoPlace(const Replacement& replacement) {
  std::unique_ptr<char[]> buffer(new char[kCopyBlockSize]);
  ScopedHandle source(OpenExisting(replacement.temporary, GENERIC_READ, FILE_SHARE_READ));
  if (!source.valid()) return LastError();
  ScopedHandle target;
  int error = OpenDiskFile(replacement.target, GENERIC_READ | GENERIC_WRITE, &target);
  std::string backup_path;
  HANDLE backup_handle = INVALID_HANDLE_VALUE;
  bool beside = false;
  if (error == 0) {
    error = CreateNewFileFor(replacement.target, &backup_path, &backup_handle, &beside);
  }
  ScopedHandle backup(backup_handle);
  if (error == 0) error = CopyWhole(target.get(), backup.get(), buffer.get(), Interruptible::kYes);
  if (error == 0) {
    error = CopyWhole(source.get(), target.get(), buffer.get(), Interruptible::kYes);
    if (error != 0 &&
        CopyWhole(backup.get(), target.get(), buffer.get(), Interruptible::kNo) != 0) {
      backup_path.clear();  // Keep the only whole copy of the old content.
    }
  }
  backup.Reset();
  if (!backup_path.empty()) DeleteFileA(backup_path.c_str());
  return error;
}

// Puts the new file over the target; `*refused` tells that the system would not move it there,
// so that the content may still be copied in place.
int MoveIntoPlace(Replacement* replacement, bool* refused) {
  if (g_stop_requested) return kErrorInterrupted;
  const char* target = replacement->target.c_str();
  const char* temporary = replacement->temporary.c_str();
  bool moved = ReplaceFileA(target, temporary, nullptr, 0, nullptr, nullptr) ||
               MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved) {
    DWORD error = GetLastError();
    *refused = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
               error == ERROR_NOT_SAME_DEVICE;
    return TranslateError(error);
  }
  replacement->temporary.clear();
  return 0;
}

void CloseQuietly(HANDLE* handle) {
  if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

// Ends a replacement: the new file, if any is left, is removed and the handler is given back.
void EndReplace(Replacement* replacement) {
  CloseQuietly(&replacement->output);
  if (!replacement->temporary.empty()) DeleteFileA(replacement->temporary.c_str());
  replacement->temporary.clear();
  ReleaseStopRequests(replacement);
}

}  // namespace

void ReplacementDeleter::operator()(Replacement* replacement) const {
  if (!replacement->committed) EndReplace(replacement);
  delete replacement;
}

int BeginReplace(const std::string& path, const FileIdentity& expected,
                 ReplacementPtr* replacement) {
  if (HoldsNul(path)) return ERROR_FILE_NOT_FOUND;
  ReplacementPtr started(new Replacement);
  int error = FullPath(path, &started->target);
  if (error == 0) error = CheckAttributes(started->target);
  BY_HANDLE_FILE_INFORMATION information{};
  if (error == 0) error = FileInformation(started->target, &information);
  if (error == 0 && !IsSameFile(expected, IdentityOf(information))) error = kErrorFileChanged;
  if (error != 0) return error;
  DWORD links = information.nNumberOfLinks;
  CatchStopRequests(started.get());
  bool beside = false;
  error = CreateNewFileFor(started->target, &started->temporary, &started->output, &beside);
  if (error != 0) return error;
  started->in_place = !beside || links > 1;
  *replacement = std::move(started);
  return 0;
}

FileHandle ReplacementOutput(const Replacement& replacement) {
  return FromHandle(replacement.output);
}

int CommitReplace(Replacement* replacement) {
  int error = g_stop_requested ? kErrorInterrupted : 0;
  if (error == 0 && !FlushFileBuffers(replacement->output)) error = LastError();
  // Closed before the move, which needs the new file free, and before a copy reopens it.
  HANDLE output = std::exchange(replacement->output, INVALID_HANDLE_VALUE);
  if (!CloseHandle(output) && error == 0) error = LastError();
  if (error == 0 && !replacement->in_place) {
    bool refused = false;
    error = MoveIntoPlace(replacement, &refused);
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
