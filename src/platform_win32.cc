// The platform layer over the ANSI Win32 calls. Only this file, its Linux sibling and platform.h
// may include system headers. Win32 error codes are the code space of error_codes.h already;
// TranslateError is the one place that turns a GetLastError() value into a returned code.
// Declares rand_s, the system's unpredictable numbers; the C library reads this reserved name.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "error_codes.h"
#include "platform.h"

namespace firstline::platform {
namespace {

// The longest path the ANSI calls take, without its terminating NUL.
constexpr std::size_t kMaxPathBytes = MAX_PATH - 1;

// The most bytes handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxTransfer = 1 << 30;

// How many unpredictable names are tried for a new file before giving up.
constexpr int kNameAttempts = 16;

// The one translation of a GetLastError() value. The codes are passed through; a failure the
// system gave no code for becomes ERROR_GEN_FAILURE, so that it never reads as success.
int TranslateError(DWORD error) {
  return error == ERROR_SUCCESS ? kGeneralFailure : static_cast<int>(error);
}

int LastError() { return TranslateError(GetLastError()); }

// A FileHandle holds a HANDLE as an integer, so that the portable code needs no system header.
HANDLE ToHandle(FileHandle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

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
  if (HoldsNul(path)) return kFileNotFound;
  file->Reset(OpenExisting(path, access, FILE_SHARE_READ));
  if (!file->valid()) return LastError();
  if (GetFileType(file->get()) == FILE_TYPE_DISK) return kSuccess;
  file->Reset();
  return kAccessDenied;
}

// Opens the file at `path` only to look at it, letting others do anything meanwhile; with
// `flags` FILE_FLAG_OPEN_REPARSE_POINT, a link is looked at itself.
HANDLE OpenToLookAt(const std::string& path, DWORD flags) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return {
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// Set by the console control handler while requests to stop are caught.
std::atomic<bool> g_stop_requested{false};
bool g_handler_set = false;

// How long a closing console, a logoff or a shutdown waits for a replacement to clean up. The
// system ends the process once the handler returns, and after about 5 seconds in any case.
constexpr DWORD kCloseGraceMilliseconds = 4000;

// Set when no requests to stop are caught, so that a closing console's handler need not wait.
HANDLE StopsReleased() {
  static HANDLE released = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  return released;
}

BOOL WINAPI NoteStopRequest(DWORD event) {
  g_stop_requested = true;
  // The system ends the process as soon as the handler returns from these events; waiting lets
  // the run remove the new file first.
  bool ends_process = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
  HANDLE released = StopsReleased();
  if (ends_process && released != nullptr) WaitForSingleObject(released, kCloseGraceMilliseconds);
  return TRUE;  // Handled: the process goes on to clean up.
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

std::string DirectoryOf(const std::string& path) {
  std::size_t separator = LastSeparator(path);
  return separator == std::string::npos ? "." : path.substr(0, separator);
}

// 8 hexadecimal digits no one can guess, from the system's random numbers.
std::string UnpredictableDigits() {
  unsigned int number = 0;
  if (rand_s(&number) != 0) number = GetTickCount() ^ (GetCurrentProcessId() << 16);
  std::string digits = "00000000";
  for (std::size_t digit = 8; digit > 0; --digit, number >>= 4) {
    digits[digit - 1] = "0123456789ABCDEF"[number & 0xF];
  }
  return digits;
}

// Creates a new file with an unpredictable name in `directory`, `prefix` then 8 hexadecimal
// digits then `suffix`, for reading and writing and shared with no one, and stores its path in
// `*path`.
int CreateInDirectory(const std::string& directory, std::string_view prefix,
                      std::string_view suffix, std::string* path, HANDLE* handle) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = directory + "\\";
    name.append(prefix).append(UnpredictableDigits()).append(suffix);
    HANDLE created = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      *path = std::move(name);
      *handle = created;
      return kSuccess;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return TranslateError(error);
  }
  return kFileExists;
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

LineEnd TextLineEnd() { return LineEnd::kCrLf; }

bool ConsoleUsesUtf8() { return false; }  // The fixed texts are Shift_JIS bytes on Windows.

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

int ResolvePath(const std::string& path, std::string* full) {
  if (HoldsNul(path)) return kFileNotFound;
  DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return LastError();
  std::string buffer(size, '\0');
  DWORD length = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
  if (length == 0) return LastError();
  if (length >= size) return ERROR_FILENAME_EXCED_RANGE;
  buffer.resize(length);
  *full = std::move(buffer);
  return kSuccess;
}

bool FindExistingFile(const std::string& path, FileIdentity* identity) {
  if (HoldsNul(path) || path.size() > kMaxPathBytes) return false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // The identity is taken where the file can be opened for its attributes; else it stays
  // unknown until the file is opened. A name that opens a device (NUL, CON, COM1) or a pipe
  // names no text file.
  // The name of a device (NUL, CON, COM1, also as nul.txt or dir\CON) resolves to \\.\NAME.
  std::string full;
  if (ResolvePath(path, &full) != kSuccess || full.rfind("\\\\.\\", 0) == 0) return false;
  *identity = FileIdentity{};
  ScopedHandle file(OpenToLookAt(path, 0));
  if (!file.valid()) return true;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file.get(), &information)) *identity = IdentityOf(information);
  return true;
}

int OpenFileToRead(const std::string& path, FileHandle* handle) {
  ScopedHandle file;
  int error = OpenDiskFile(path, GENERIC_READ, &file);
  if (error == kSuccess) *handle = FromHandle(file.Release());
  return error;
}

int OpenFileToUpdate(const std::string& path, FileHandle* handle) {
  ScopedHandle file;
  int error = OpenDiskFile(path, GENERIC_READ | GENERIC_WRITE, &file);
  if (error == kSuccess) *handle = FromHandle(file.Release());
  return error;
}

int CreateNewFile(const std::string& file, Place place, Holding holding, std::string* path,
                  FileHandle* handle) {
  std::string directory = place == Place::kBeside ? DirectoryOf(file) : TemporaryDirectory();
  std::size_t separator = LastSeparator(file);
  std::string stem = separator == std::string::npos ? file : file.substr(separator + 1);
  HANDLE created = INVALID_HANDLE_VALUE;
  int error = holding == Holding::kNewContent
                  ? CreateInDirectory(directory, ".", ".tmp", path, &created)
                  : CreateInDirectory(directory, stem + ".old-", "", path, &created);
  if (error == kSuccess) *handle = FromHandle(created);
  return error;
}

int QueryFile(FileHandle handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(ToHandle(handle), &information)) return LastError();
  facts->identity = IdentityOf(information);
  facts->links = information.nNumberOfLinks;
  facts->size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  return kSuccess;
}

int IdentityOfName(const std::string& path, FileIdentity* identity) {
  ScopedHandle file(OpenToLookAt(path, FILE_FLAG_OPEN_REPARSE_POINT));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &information)) return LastError();
  *identity = IdentityOf(information);
  return kSuccess;
}

int CheckWritable(const std::string& path, const FileFacts& /*facts*/) {
  // CreateFileA refuses to overwrite a read-only, hidden or system file, but moving a new file
  // over it would not (nor does Wine's CreateFileA for root): the attributes are checked here.
  constexpr DWORD kRefused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  return (attributes & kRefused) != 0 ? kAccessDenied : kSuccess;
}

// The replace call keeps the target's security descriptor and other properties on the new file.
int CopyOwnership(const FileFacts& /*facts*/, FileHandle /*output*/, bool* kept) {
  *kept = true;
  return kSuccess;
}

// The replace call carries the target's security descriptor, attributes and named streams over.
int CopyExtendedAttributes(FileHandle /*source*/, FileHandle /*output*/, bool* kept) {
  *kept = true;
  return kSuccess;
}

int CopyPermissions(const FileFacts& /*facts*/, FileHandle /*output*/) { return kSuccess; }

int ReadBytes(FileHandle handle, char* buffer, std::size_t size, std::size_t* count) {
  DWORD done = 0;
  DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
  if (!ReadFile(ToHandle(handle), buffer, chunk, &done, nullptr)) {
    // The writer of a pipe has gone: the input has ended.
    if (GetLastError() != ERROR_BROKEN_PIPE) return LastError();
    done = 0;
  }
  *count = done;
  return kSuccess;
}

int WriteBytes(FileHandle handle, const char* data, std::size_t size, Stoppable stoppable) {
  while (size > 0) {
    if (stoppable == Stoppable::kYes && g_handler_set && g_stop_requested) return kInterrupted;
    DWORD done = 0;
    DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
    if (!WriteFile(ToHandle(handle), data, chunk, &done, nullptr)) return LastError();
    // A short write (Wine reports one on a full disk) goes on; the next call tells why.
    if (done == 0) return kWriteFault;  // No progress.
    data += done;
    size -= done;
  }
  return kSuccess;
}

int SeekToStart(FileHandle handle) {
  LARGE_INTEGER start{};  // 64-bit positions: files over 4 GiB work on the 32-bit build too.
  return SetFilePointerEx(ToHandle(handle), start, nullptr, FILE_BEGIN) ? kSuccess : LastError();
}

int TruncateHere(FileHandle handle) {
  return SetEndOfFile(ToHandle(handle)) ? kSuccess : LastError();
}

int FlushFile(FileHandle handle) {
  return FlushFileBuffers(ToHandle(handle)) ? kSuccess : LastError();
}

// The system writes a file's cached content out by itself; FlushFileBuffers waits for the rest.
void StartWriteBack(FileHandle /*handle*/) {}

int CloseFile(FileHandle handle) { return CloseHandle(ToHandle(handle)) ? kSuccess : LastError(); }

int RemoveFile(const std::string& path) {
  return DeleteFileA(path.c_str()) ? kSuccess : LastError();
}

int ExchangeNames(const std::string& from, const std::string& to, std::string* displaced) {
  // The replace call moves the file that held `to` to a backup name, which is made first so
  // that no one else's file can have it.
  std::string backup;
  HANDLE placeholder = INVALID_HANDLE_VALUE;
  int error = CreateInDirectory(DirectoryOf(to), ".", ".tmp", &backup, &placeholder);
  if (error != kSuccess) return error;
  CloseHandle(placeholder);
  if (ReplaceFileA(to.c_str(), from.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
    *displaced = std::move(backup);
    return kSuccess;
  }
  DWORD failure = GetLastError();
  if (failure == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The old file went to the backup name, the new one could not follow: the old one goes back.
    MoveFileExA(backup.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    return TranslateError(failure);
  }
  DeleteFileA(backup.c_str());
  if (failure == ERROR_UNABLE_TO_MOVE_REPLACEMENT || failure == ERROR_UNABLE_TO_REMOVE_REPLACED) {
    return TranslateError(failure);
  }
  // Any other failure leaves both files as they were (a file system or share without the replace
  // call, a file held open). A plain move over the file would drop its security descriptor,
  // named streams, attributes and short name: the move is refused instead, so that the content
  // is copied into the file, which keeps them all.
  return kAccessDenied;
}

int RestoreName(const std::string& displaced, const std::string& to) {
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  return MoveFileExA(displaced.c_str(), to.c_str(), kFlags) ? kSuccess : LastError();
}

int SyncDirectoryOf(const std::string& /*path*/) { return kSuccess; }

// The backup of the replace call is deleted at once: Windows frees a deleted file's content
// without holding up the caller much.
void DiscardFile(const std::string& path, std::uint64_t /*size*/) { DeleteFileA(path.c_str()); }

void CatchStopRequests() {
  g_stop_requested = false;
  HANDLE released = StopsReleased();
  if (released != nullptr) ResetEvent(released);
  g_handler_set = SetConsoleCtrlHandler(NoteStopRequest, TRUE) != 0;
}

bool StopRequested() { return g_stop_requested; }

void ReleaseStopRequests() {
  if (g_handler_set) SetConsoleCtrlHandler(NoteStopRequest, FALSE);
  g_handler_set = false;
  HANDLE released = StopsReleased();
  if (released != nullptr) SetEvent(released);
}

void EndAsStopped() { ExitProcess(STATUS_CONTROL_C_EXIT); }

int GetStandardHandle(StandardStream stream, FileHandle* handle) {
  DWORD which = stream == StandardStream::kInput ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE;
  HANDLE standard = GetStdHandle(which);
  if (standard == INVALID_HANDLE_VALUE) return LastError();
  if (standard == nullptr) return kInvalidHandle;  // Started without it.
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
    WriteBytes(FromHandle(error), oem.data(), oem.size(), Stoppable::kNo);
  }
}

}  // namespace firstline::platform
