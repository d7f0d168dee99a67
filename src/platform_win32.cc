// The platform layer over the Unicode Win32 calls. Only this file, its Linux sibling and
// platform.h may include system headers. Win32 error codes are the code space of error_codes.h;
// TranslateError is the one place that turns a GetLastError() value into a code, and only the
// named codes of error_codes.h leave this file.
//
// Paths, the command line and console answers are held as UTF-8 inside the program and handed to
// the system in UTF-16, so that every name reaches the system as it is, however long, whatever
// the ANSI code page holds. A lone surrogate of a UTF-16 name is kept as its own three bytes
// (WTF-8), so that even such a name survives the round trip. Lines compared with and written
// into files stay bytes of the ANSI code page: a line given in Unicode is converted to it
// exactly, or refused.
// Declares rand_s, the system's unpredictable numbers; the C library reads this reserved name.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <stdlib.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "error_codes.h"
#include "platform.h"
#include "unique_name.h"
#include "utf16.h"
#include "wildcard.h"

namespace firstline::platform {
namespace {

// The code page that fixed texts and names are written in where they go out as bytes.
constexpr UINT kShiftJis = 932;

// The most UTF-16 units handed to one console call.
constexpr DWORD kConsoleChunk = 4096;

// The most bytes handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxTransfer = 1 << 30;

// The one translation of a GetLastError() value into a named code: each system code that says
// what a named code says becomes it, and any other, or a failure the system gave no code for,
// becomes kGeneralFailure, so that it never reads as success.
int TranslateError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_CANT_ACCESS_FILE:
      return kAccessDenied;
    case ERROR_INVALID_HANDLE:
      return kInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kNotEnoughMemory;
    // A medium that can only be read; a read-only file is ERROR_ACCESS_DENIED.
    case ERROR_WRITE_PROTECT:
      return kWriteProtected;
    case ERROR_NOT_SAME_DEVICE:
      return kNotSameDevice;
    case ERROR_WRITE_FAULT:
      return kWriteFault;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kSharingViolation;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return kNotSupported;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kFileExists;
    case ERROR_INVALID_PARAMETER:
      return kInvalidParameter;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:  // Written to a pipe whose reader has gone.
      return kBrokenPipe;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kDiskFull;
    case ERROR_FILE_TOO_LARGE:
      return kFileTooLarge;
    case ERROR_OPERATION_ABORTED:
      return kInterrupted;
    case ERROR_FILE_INVALID:
      return kFileChanged;
    case ERROR_NO_UNICODE_TRANSLATION:
      return kNoMapping;
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
    case ERROR_NOT_READY:
      return kDeviceError;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      return kReplacedLeftAsBackup;
    case ERROR_CANT_RESOLVE_FILENAME:
      return kCannotResolveName;
    default:
      return kGeneralFailure;
  }
}

int LastError() { return TranslateError(GetLastError()); }

// A FileHandle holds a HANDLE as an integer, so that the portable code needs no system header.
HANDLE ToHandle(FileHandle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// On Windows wchar_t is the UTF-16 code unit: the portable conversions of utf16.h, over
// char16_t, are taken to and from the system's strings here.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t holds a UTF-16 code unit");

std::u16string_view AsUtf16(std::wstring_view wide) {
  return {reinterpret_cast<const char16_t*>(wide.data()), wide.size()};
}

// UTF-16 as UTF-8; a lone surrogate keeps its own three-byte form.
std::string Narrow(std::wstring_view wide) { return firstline::Narrow(AsUtf16(wide)); }

// UTF-8 as UTF-16, the inverse of Narrow.
std::wstring Widen(std::string_view text) {
  std::u16string wide = firstline::Widen(text);
  return {wide.begin(), wide.end()};
}

// `wide` in the bytes of the code page `code_page` (not UTF-8), without best fit: a character
// the code page lacks becomes `substitute` (nullptr: the code page's own), and `*substituted`
// tells whether any did.
int ToCodePage(UINT code_page, std::wstring_view wide, const char* substitute, std::string* bytes,
               bool* substituted) {
  bytes->clear();
  *substituted = false;
  if (wide.empty()) return kSuccess;
  auto length = static_cast<int>(wide.size());
  BOOL defaulted = FALSE;
  // The first pass tells the size, the second converts.
  int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                 substitute, &defaulted);
  if (size <= 0) return LastError();
  bytes->resize(static_cast<std::size_t>(size));
  if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), length, bytes->data(), size,
                          substitute, &defaulted) != size) {
    return LastError();
  }
  *substituted = defaulted != FALSE;
  return kSuccess;
}

// Fetches a text of unknown length from a call that takes a buffer and its size in characters
// and returns the length written, or the size needed when the buffer is too small; 0 fails.
template <typename Call>
bool FetchText(Call call, std::wstring* text) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      buffer.resize(length);
      *text = std::move(buffer);
      return true;
    }
    buffer.resize(length + 1);
  }
  return false;
}

// The full path of `path`, as the system resolves it against the current directory.
bool FullPathOf(const std::wstring& path, std::wstring* full) {
  return FetchText(
      [&path](wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
      },
      full);
}

bool StartsWith(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

// The \\?\ form of the full path `full`, which the system takes as it is: without the classic
// limit of MAX_PATH characters, and without dropping the dots and blanks that end a name.
std::wstring VerbatimForm(const std::wstring& full) {
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The UTF-16 form of `path` to hand to the system. A path whose full form reaches the classic
// limit of MAX_PATH characters is given in the \\?\ form, which has no such limit; any other
// path is handed over as it is, so that the system reads it as it always has.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Widen(path);
  std::wstring full;
  if (!FullPathOf(wide, &full) || full.size() < MAX_PATH) return wide;
  return VerbatimForm(full);
}

// A path with a NUL byte inside cannot be handed to the system without naming another file.
bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool IsSeparator(char byte) { return byte == '\\' || byte == '/'; }

// The position of the last path separator in `path`, or npos when there is none. No byte of a
// UTF-8 sequence for another character is 0x5C or 0x2F, so looking at bytes is exact.
std::size_t LastSeparator(std::string_view path) { return path.find_last_of("\\/"); }

// True when `handle` is a console, which takes and gives text in UTF-16.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Owns a handle and closes it with `kClose` when dropped, ignoring a failure to close.
template <BOOL(WINAPI* kClose)(HANDLE)>
class Scoped {
 public:
  explicit Scoped(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Scoped() { Reset(); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Lets go of the handle without closing it.
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) kClose(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// An open file or device.
using ScopedHandle = Scoped<CloseHandle>;
// A search of a folder's names.
using ScopedFind = Scoped<FindClose>;

// Opens the existing file at `path` with `access`, letting others share `share`.
HANDLE OpenExisting(const std::string& path, DWORD access, DWORD share) {
  return CreateFileW(SystemPath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens the disk file at `path` with `access`, others may only read it meanwhile. Anything
// else that CreateFileW can open by name (a device such as CON or NUL, a pipe) is refused.
int OpenDiskFile(const std::string& path, DWORD access, ScopedHandle* file) {
  if (HoldsNul(path)) return kFileNotFound;
  file->Reset(OpenExisting(path, access, FILE_SHARE_READ));
  if (!file->valid()) return LastError();
  if (GetFileType(file->get()) == FILE_TYPE_DISK) return kSuccess;
  file->Reset();
  return kAccessDenied;
}

// Opens the file at `path`, a path as the system takes it, only to look at its attributes,
// letting others do anything meanwhile; with `flags` FILE_FLAG_OPEN_REPARSE_POINT, a link is
// looked at itself.
HANDLE OpenToLookAt(const std::wstring& path, DWORD flags) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// True when `path`, a path as the system takes it, names the file open as `file`.
bool NamesTheFile(const std::wstring& path, HANDLE file) {
  ScopedHandle named(OpenToLookAt(path, 0));
  BY_HANDLE_FILE_INFORMATION wanted{};
  BY_HANDLE_FILE_INFORMATION found{};
  return named.valid() && GetFileInformationByHandle(file, &wanted) &&
         GetFileInformationByHandle(named.get(), &found) &&
         wanted.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
         wanted.nFileIndexHigh == found.nFileIndexHigh &&
         wanted.nFileIndexLow == found.nFileIndexLow;
}

bool IsDotOrBlank(wchar_t character) { return character == L'.' || character == L' '; }

// True when a name in `path` ends in a dot or a blank, which the system drops from a path that
// is not in the \\?\ form.
bool HoldsNameEndingInDotOrBlank(std::wstring_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    bool name_ends = i + 1 == path.size() || path[i + 1] == L'\\';
    if (name_ends && IsDotOrBlank(path[i])) return true;
  }
  return false;
}

// Wine workarounds -----------------------------------------------------------------------------
//
// Wine (8.0, which the tests run the Windows build under) tells some paths otherwise than
// Windows. The functions of this section make up for it; each runs only where the call that
// serves on Windows has failed, so that on Windows they never change an outcome. Once Wine
// tells them as Windows does, the section can go.
//
// Two rules elsewhere hold for Wine as for Windows, and say so where they are: CheckWritable
// looks at the attributes itself (Wine's CreateFileW lets root open a read-only file to write),
// and WriteBytes goes on after a short write (Wine reports one on a full disk).

// The drive of the full path `full` ("C:" of C:\dir or \\?\C:\dir); empty where it names none.
std::wstring DriveOf(std::wstring_view full) {
  if (StartsWith(full, L"\\\\?\\")) full.remove_prefix(4);
  return full.size() >= 2 && full[1] == L':' ? std::wstring(full.substr(0, 2)) : std::wstring();
}

// The path of the file open as `file` on its volume (\dir\name), after every symbolic link, put
// on the drive `drive`. Wine's GetFinalPathNameByHandleW tells no path longer than MAX_PATH;
// this asks for the path on the volume instead, which Wine does tell, and depends on the file
// being on the drive it was opened by: where it is not (a link to another drive), the path
// names another file or none, which the caller's check by identity finds.
bool PathOnDrive(HANDLE file, const std::wstring& drive, std::wstring* path) {
  // Room for the longest path there is, 32767 characters; DWORDs for the alignment it needs.
  constexpr DWORD kSize = sizeof(FILE_NAME_INFO) + 65536;
  std::vector<DWORD> buffer(kSize / sizeof(DWORD) + 1);
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (drive.empty() || !GetFileInformationByHandleEx(file, FileNameInfo, name, kSize)) return false;
  *path = L"\\\\?\\" + drive + std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
  return true;
}

// Wine drops the dots and blanks at the end of a name from the final path it tells, which then
// names another file or none, so that the check by identity refuses it. This finds, in the same
// folder as `*final_path`, the one name that is the final name with dots or blanks after it and
// names the file open as `file`, and puts it in `*final_path`; false where there is no such name,
// or more than one. It depends on a listing of the folder and a look at each candidate
// (NamesTheFile), once per file found.
bool RestoreNameEnd(HANDLE file, std::wstring* final_path) {
  std::size_t name_start = final_path->rfind(L'\\') + 1;
  std::wstring folder = final_path->substr(0, name_start);
  std::wstring name = final_path->substr(name_start);
  std::vector<std::wstring> matches;
  WIN32_FIND_DATAW entry{};
  ScopedFind search(FindFirstFileW((folder + L"*").c_str(), &entry));
  for (bool more = search.valid(); more; more = FindNextFileW(search.get(), &entry) != FALSE) {
    std::wstring_view entry_name = entry.cFileName;
    bool longer = entry_name.size() > name.size() && StartsWith(entry_name, name) &&
                  std::all_of(entry_name.begin() + name.size(), entry_name.end(), IsDotOrBlank);
    if (longer && NamesTheFile(folder + entry.cFileName, file)) {
      matches.push_back(folder + entry.cFileName);
    }
  }
  if (matches.size() != 1) return false;
  *final_path = std::move(matches.front());
  return true;
}

// End of the Wine workarounds -----------------------------------------------------------------

// The path of the file open as `file`, which was opened by the full path `opened`, after every
// symbolic link and junction, in the \\?\ form: with its drive letter where it has one, else by
// its volume's name; where the system tells neither (Wine, past MAX_PATH), the path on its
// volume put on the drive of `opened` (PathOnDrive).
bool FinalPathOf(HANDLE file, const std::wstring& opened, std::wstring* final_path) {
  for (DWORD volume : {VOLUME_NAME_DOS, VOLUME_NAME_GUID}) {
    auto call = [file, volume](wchar_t* buffer, DWORD size) {
      return GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | volume);
    };
    if (FetchText(call, final_path)) return true;
  }
  return PathOnDrive(file, DriveOf(opened), final_path);
}

// The path the system gave in the \\?\ form as the user would write it (C:\dir\name,
// \\server\share\name), unless a name in it ends in a dot or a blank: that one stays in the
// \\?\ form, which alone reaches it. SystemPath gives a long path the \\?\ form again.
std::wstring PlainFormOf(const std::wstring& path) {
  if (HoldsNameEndingInDotOrBlank(path)) return path;
  if (StartsWith(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  bool drive = path.size() >= 6 && StartsWith(path, L"\\\\?\\") && path[5] == L':';
  return drive ? path.substr(4) : path;
}

// A FILETIME as one number of 100-nanosecond ticks.
std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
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

// A security descriptor that grants the process's user full access to a file and no one else
// any, and takes nothing from the folder: what the mode 0600 is on POSIX.
class PrivateSecurity {
 public:
  PrivateSecurity() { ready_ = Build(); }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  // The attributes to create a file with; nullptr when the descriptor could not be made.
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  bool Build() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size / sizeof(DWORD) + 1);
    bool got = GetTokenInformation(token, TokenUser, user_.data(), size, &size) != 0;
    CloseHandle(token);
    if (!got) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(acl_size / sizeof(DWORD) + 1);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    // Protected: no entry is inherited from the folder.
    return InitializeAcl(acl, acl_size, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }

  std::vector<DWORD> user_;  // DWORDs, for the alignment the structures need.
  std::vector<DWORD> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// The system's folder for temporary files, with its separator.
std::string TemporaryDirectory() {
  std::wstring wide;
  if (!FetchText([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); }, &wide)) {
    return ".\\";
  }
  std::string path = Narrow(wide);
  AppendSeparator(&path);
  return path;
}

// The path a place names, as this layer takes paths.
std::string PathOf(const Place& place) { return place.folder->path() + place.name; }

// A place for the file at `path`: its folder, named by its path, and its own name.
Place PlaceOfPath(const std::string& path) {
  std::size_t name_start = NameStart(path);
  return {std::make_shared<const HeldFolder>(kNoHandle, path.substr(0, name_start)),
          path.substr(name_start)};
}

// The file is opened and the system tells the path it was finally opened by: every symbolic
// link on the way is followed, so that the file rewritten is the one the link points at and no
// link is ever replaced or removed. The path told must name the file opened; where it names
// another, or none, the file is refused.
int ResolvePath(const std::string& path, std::string* full) {
  if (HoldsNul(path)) return kFileNotFound;
  std::wstring system_path = SystemPath(path);
  ScopedHandle file(OpenToLookAt(system_path, 0));
  if (!file.valid()) return LastError();
  std::wstring opened;
  std::wstring final_path;
  if (!FullPathOf(system_path, &opened) || !FinalPathOf(file.get(), opened, &final_path)) {
    return LastError();
  }
  if (!NamesTheFile(final_path, file.get()) && !RestoreNameEnd(file.get(), &final_path)) {
    return kCannotResolveName;
  }
  *full = Narrow(PlainFormOf(final_path));
  return kSuccess;
}

// `text` in upper case, as the system compares names without regard to case.
std::wstring UpperCase(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// True when the found entry is a file that a wildcard stands for: not a folder, and neither
// hidden nor a system file, which the command prompt's own commands leave out too.
bool IsListedFile(const WIN32_FIND_DATAW& found) {
  constexpr DWORD kLeftOut =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return (found.dwFileAttributes & kLeftOut) == 0;
}

// The order Windows shows names in, without regard to case: negative, zero or positive. A
// comparison the system cannot make counts as equal names, which their code units then order.
int CaseBlindOrder(std::u16string_view a, std::u16string_view b) {
  int order = CompareStringOrdinal(
      reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
      reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()), TRUE);
  return order == 0 ? 0 : order - CSTR_EQUAL;
}

// The files in the folder `folder` (empty, a drive such as "C:", or a path ending in a separator)
// that a wildcard may stand for, by their long names, as found and upper-cased. Every name is
// listed: which of them a pattern stands for is LongNameMatches' to tell, since the system
// matches a pattern its own way (against short names too, such as INDE~1.CGI for index.cgi_old,
// and *. as Wine takes it).
std::vector<ListedName> ListedFiles(const std::string& folder) {
  std::vector<ListedName> listed;
  WIN32_FIND_DATAW found{};
  ScopedFind search(FindFirstFileExW(SystemPath(folder + "*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
  for (bool more = search.valid(); more; more = FindNextFileW(search.get(), &found) != FALSE) {
    if (!IsListedFile(found)) continue;
    std::wstring name = found.cFileName;
    std::wstring upper = UpperCase(name);
    listed.push_back({std::u16string(AsUtf16(name)), std::u16string(AsUtf16(upper))});
  }
  return listed;
}

// The path that names the file `name`, found in `folder` by a wildcard: the folder as the user
// gave it and the name; for a name that ends in a dot or a blank, the \\?\ form of its full
// path, since the system would drop those from any other.
std::string ExpandedPath(const std::string& folder, std::u16string_view name) {
  std::string narrow = firstline::Narrow(name);
  std::wstring full;
  if (!EndsInDotOrBlank(name) || !FullPathOf(Widen(folder.empty() ? "." : folder), &full)) {
    return folder + narrow;
  }
  std::string path = Narrow(VerbatimForm(full));
  AppendSeparator(&path);
  return path + narrow;
}

// Looks up the file `path` names: true when it exists and can be treated as a text file (anything
// but a directory or a device), and then its identity goes to `*identity` (zero where the system
// does not tell it). A path holding a NUL byte never passes.
bool FindExistingFile(const std::string& path, FileIdentity* identity) {
  if (HoldsNul(path) || path.empty()) return false;
  DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // The name of a device (NUL, CON, COM1, also as nul.txt or dir\CON) resolves to \\.\NAME
  // and names no text file; the name alone tells, without opening the device.
  std::wstring full;
  if (!FullPathOf(Widen(path), &full) || StartsWith(full, L"\\\\.\\")) return false;
  // The identity is taken where the file can be opened for its attributes; else it stays
  // unknown until the file is opened. A name that opens a device or a pipe names no text file.
  *identity = FileIdentity{};
  ScopedHandle file(OpenToLookAt(SystemPath(path), 0));
  if (!file.valid()) return true;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file.get(), &information)) *identity = IdentityOf(information);
  return true;
}

// Opens the disk file at `path` with `access` and takes its facts.
int OpenDiskFileWithFacts(const std::string& path, DWORD access, FileHandle* handle,
                          FileFacts* facts) {
  ScopedHandle file;
  int error = OpenDiskFile(path, access, &file);
  if (error == kSuccess) error = QueryFile(FromHandle(file.get()), facts);
  if (error == kSuccess) *handle = FromHandle(file.Release());
  return error;
}

// Opens for reading the file at `path` where FindExistingFile finds it, so that a device is
// never opened: kFileNotFound where it does not.
int OpenExistingPath(const std::string& path, FileHandle* handle, FileFacts* facts) {
  FileIdentity identity;
  if (!FindExistingFile(path, &identity)) return kFileNotFound;
  // The file opened must be the one found, where its identity was told.
  return KeepIfSameFile(OpenDiskFileWithFacts(path, GENERIC_READ, handle, facts), identity, *facts,
                        handle);
}

// Creates the file `path` with `attributes`, provided no file has that name yet, shared with no
// one and with an access list that grants the process's user alone any access. WRITE_DAC: a new
// file is given the access list of the file it is made for. Where it is made, `*system_path`
// (if asked for) takes over the path it was made by, as the system takes paths: nothing after
// the file is made allocates.
int CreatePrivateFile(const std::string& path, DWORD attributes, ScopedHandle* file,
                      std::wstring* system_path = nullptr) {
  if (HoldsNul(path)) return kFileNotFound;
  std::wstring wide = SystemPath(path);
  PrivateSecurity security;
  if (security.attributes() == nullptr) return LastError();
  file->Reset(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, 0,
                          security.attributes(), CREATE_NEW, attributes, nullptr));
  if (!file->valid()) return LastError();
  if (system_path != nullptr) *system_path = std::move(wide);
  return kSuccess;
}

// What was read from the console but did not fit the caller's buffer yet, in UTF-8, and a
// high surrogate that waits for the rest of its pair.
struct ConsoleInput {
  std::string pending;
  std::wstring high_surrogate;
};

ConsoleInput& PendingConsoleInput() {
  static ConsoleInput input;
  return input;
}

// Reads what is typed at the console `console` as UTF-16 and delivers it in UTF-8.
int ReadConsoleBytes(HANDLE console, char* buffer, std::size_t size, std::size_t* count) {
  ConsoleInput& input = PendingConsoleInput();
  while (input.pending.empty()) {
    wchar_t wide[256];
    DWORD read = 0;
    if (!ReadConsoleW(console, wide, static_cast<DWORD>(std::size(wide)), &read, nullptr)) {
      return LastError();
    }
    if (read == 0) break;  // The input has ended.
    std::wstring text = std::exchange(input.high_surrogate, std::wstring());
    text.append(wide, read);
    if (IsHighSurrogate(text.back())) {
      input.high_surrogate = text.back();
      text.pop_back();
    }
    input.pending = Narrow(text);
  }
  *count = std::min(size, input.pending.size());
  std::memcpy(buffer, input.pending.data(), *count);
  input.pending.erase(0, *count);
  return kSuccess;
}

// Runs `call`, a contract function that may follow an exchange of names, so that it never
// throws: where it runs out of memory it fails with kNotEnoughMemory.
template <typename Call>
int WithoutThrowing(Call call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

// Reserves, beside `from`, a new name for the replace call to put the file it replaces at: an
// empty file is made under it first, hidden and shared with no one, so that no one else's file
// can have that name. The name is the backup form of unique_name.h ("NAME~xxxxxxxx"): new also
// where `from` is itself such a backup. `*name` takes the name and `*system_path` the path the
// system takes for it, both made before the placeholder, so that nothing after it allocates.
int ReserveBackupName(const Place& from, std::string* name, std::wstring* system_path) {
  return CreateUnderUniqueName(
      from.name, NameForm::kBackup, UnpredictableNumber, [&](std::string tried) {
        ScopedHandle placeholder;
        int error = CreatePrivateFile(from.folder->path() + tried, FILE_ATTRIBUTE_HIDDEN,
                                      &placeholder, system_path);
        if (error == kSuccess) *name = std::move(tried);
        return error;
      });
}

// ReplaceKeepingOld, which may throw std::bad_alloc before the placeholder of the backup name is
// made, and not after.
int ReplaceWithBackup(const Place& from, const Place& to, Place* displaced) {
  std::wstring wide_from = SystemPath(PathOf(from));
  std::wstring wide_to = SystemPath(PathOf(to));
  Place backup_place{from.folder, {}};
  std::wstring wide_backup;
  int error = ReserveBackupName(from, &backup_place.name, &wide_backup);
  if (error != kSuccess) return error;
  // A new file is made hidden; the file put in place takes the attributes of the one it replaces.
  DWORD attributes = GetFileAttributesW(wide_to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(wide_from.c_str(), attributes);
  if (ReplaceFileW(wide_to.c_str(), wide_from.c_str(), wide_backup.c_str(), 0, nullptr, nullptr)) {
    *displaced = std::move(backup_place);
    return kSuccess;
  }
  error = LastError();
  if (error != kReplacedLeftAsBackup) {
    DeleteFileW(wide_backup.c_str());  // The empty placeholder.
    return kCannotExchange;
  }
  // The file that held `to` went to the backup name and `from` could not follow: the old file
  // goes back, unless another file took the name meanwhile. Should that fail, it is under the
  // backup name alone, which the caller is told.
  if (MoveFileExW(wide_backup.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return kCannotExchange;
  }
  *displaced = std::move(backup_place);
  return kReplacedLeftAsBackup;
}

}  // namespace

void PreparePlatform(int /*argc*/, char** /*argv*/) {
  // A missing disk or a failing device fails the call instead of asking the user in a box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

CommandLine GetProcessCommandLine() {
  CommandLine line;
  line.is_raw = true;
  // Quotes, blanks and control characters are ASCII, and no byte of a UTF-8 sequence for
  // another character is one, so the line splits in UTF-8 exactly as in UTF-16.
  line.raw = Narrow(GetCommandLineW());
  return line;
}

int InputToLine(std::string_view text, InputEncoding encoding, std::string* line) {
  if (encoding == InputEncoding::kCodePage || text.empty()) {
    line->assign(text);
    return kSuccess;
  }
  std::wstring wide = Widen(text);
  UINT code_page = GetACP();
  if (code_page == CP_UTF8) {
    // A system whose ANSI code page is UTF-8 takes every character but a lone surrogate.
    if (HoldsLoneSurrogate(AsUtf16(wide))) return kNoMapping;
    *line = Narrow(wide);
    return kSuccess;
  }
  // No best fit: a character the code page lacks must not become another, such as ¥ a
  // backslash or ＂ a quote.
  std::string converted;
  bool substituted = false;
  int error = ToCodePage(code_page, wide, nullptr, &converted, &substituted);
  if (error != kSuccess) return error;
  if (substituted) return kNoMapping;
  *line = std::move(converted);
  return kSuccess;
}

std::string InputToPath(std::string_view text, InputEncoding encoding) {
  if (encoding == InputEncoding::kUnicode || text.empty()) return std::string(text);
  // Bytes of the ANSI code page: the system steps through its double-byte characters, so the
  // second byte of ソ (0x83 0x5C) never becomes a backslash.
  auto length = static_cast<int>(text.size());
  int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size);
  return Narrow(wide);
}

LineEnd TextLineEnd() { return LineEnd::kCrLf; }

// Where fixed texts go out as bytes (to a file or a pipe), they are Shift_JIS on Windows; a
// console takes them in UTF-16 (WriteConsoleText).
bool TextBytesAreUtf8() { return false; }

// Console programs take their switches after a slash, and the zip puts the read-me beside the
// program.
HelpConventions SystemHelpConventions() { return {"/?", ManualPlace::kReadMeBesideProgram}; }

bool CurrentDirectory(std::string* directory) {
  std::wstring wide;
  auto call = [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); };
  if (!FetchText(call, &wide)) return false;
  *directory = Narrow(wide);
  return true;
}

void AppendSeparator(std::string* directory) {
  // In UTF-8 the last byte tells: a folder named ソ ends in the bytes E3 82 BD.
  if (directory->empty() || !IsSeparator(directory->back())) directory->push_back('\\');
}

bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  bool letter = path.size() >= 2 &&
                ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':';  // A drive: "C:\x" or the drive-relative "C:x".
}

std::size_t NameStart(std::string_view path) {
  std::size_t separator = LastSeparator(path);
  return separator == std::string_view::npos ? 0 : separator + 1;
}

std::uint32_t UnpredictableNumber() {
  unsigned int number = 0;
  if (rand_s(&number) != 0) number = GetTickCount() ^ (GetCurrentProcessId() << 16);
  return number;
}

HeldFolder::~HeldFolder() {
  if (handle_ != kNoHandle) CloseHandle(ToHandle(handle_));
}

// A folder whose names cannot be removed shows when a removal fails.
bool FolderKeepsNames(const HeldFolder& /*folder*/) { return false; }

// The volume's own flag, as a write-protected disk shows it; a read-only attribute of the folder
// or of a file in it is another matter, which CheckWritable tells apart.
bool FolderOnReadOnlyFileSystem(const HeldFolder& folder) {
  std::string path = folder.path().empty() ? "." : folder.path();
  ScopedHandle handle(CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  DWORD flags = 0;
  return handle.valid() &&
         GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                       0) &&
         (flags & FILE_READ_ONLY_VOLUME) != 0;
}

// A folder is named by its path: each file in it is then named by its full path, which the
// system looks up whole, and whose file each step checks by its handle.
int OpenFolder(std::string_view path, Folder* folder) {
  *folder = std::make_shared<const HeldFolder>(kNoHandle, std::string(path));
  return kSuccess;
}

int OpenTemporaryFolder(Folder* folder) { return OpenFolder(TemporaryDirectory(), folder); }

// The move itself writes through.
int SyncFolder(const HeldFolder& /*folder*/) { return kSuccess; }

void ExpandFileArgument(const std::string& argument, std::vector<std::string>* files) {
  // The folder part ends at the last separator, or after the drive of "C:*.pl".
  std::size_t separator = LastSeparator(argument);
  std::size_t name_start = separator != std::string::npos ? separator + 1
                           : IsAbsolutePath(argument)     ? 2
                                                          : 0;
  if (HoldsNul(argument) || argument.find_first_of("*?", name_start) == std::string::npos) {
    files->push_back(argument);
    return;
  }
  std::string folder = argument.substr(0, name_start);
  std::wstring pattern = UpperCase(Widen(argument.substr(name_start)));
  // The system lists the names in an order of its file system's own.
  std::vector<std::u16string> names =
      NamesMatching(AsUtf16(pattern), ListedFiles(folder), CaseBlindOrder);
  std::transform(names.begin(), names.end(), std::back_inserter(*files),
                 [&folder](const std::u16string& name) { return ExpandedPath(folder, name); });
  if (names.empty()) files->push_back(argument);
}

// The file is opened by the path given, and its place is the one of the path it was finally
// opened by, which must name the file opened.
int OpenExistingFile(const Place& given, Place* file, FileHandle* handle, FileFacts* facts) {
  std::string path = PathOf(given);
  int error = OpenExistingPath(path, handle, facts);
  std::string full;
  if (error == kSuccess) error = ResolvePath(path, &full);
  FileFacts named;
  if (error == kSuccess) {
    *file = PlaceOfPath(full);
    error = QueryName(*file, &named);
  }
  if (error == kSuccess && named.identity != facts->identity) error = kFileChanged;
  if (error != kSuccess && *handle != kNoHandle) {
    CloseFile(*handle);
    *handle = kNoHandle;
  }
  return error;
}

int OpenFileToRead(const Place& place, FileHandle* handle, FileFacts* facts) {
  return OpenDiskFileWithFacts(PathOf(place), GENERIC_READ, handle, facts);
}

int OpenFileToUpdate(const Place& place, FileHandle* handle, FileFacts* facts) {
  return OpenDiskFileWithFacts(PathOf(place), GENERIC_READ | GENERIC_WRITE, handle, facts);
}

int CreateExclusive(const Place& place, Holding holding, FileHandle* handle) {
  // The new content is hidden until it takes the file's place; the copy of the old content is
  // for the user to find.
  DWORD attributes =
      holding == Holding::kNewContent ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  ScopedHandle file;
  int error = CreatePrivateFile(PathOf(place), attributes, &file);
  if (error == kSuccess) *handle = FromHandle(file.Release());
  return error;
}

int QueryFile(FileHandle handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(ToHandle(handle), &information)) return LastError();
  facts->identity = IdentityOf(information);
  facts->links = information.nNumberOfLinks;
  facts->size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  facts->modified = Ticks(information.ftLastWriteTime);
  // The change time, which no program can set back, where the system tells it.
  FILE_BASIC_INFO basic{};
  bool told = GetFileInformationByHandleEx(ToHandle(handle), FileBasicInfo, &basic, sizeof basic);
  facts->changed = told ? basic.ChangeTime.QuadPart : 0;
  return kSuccess;
}

int QueryName(const Place& place, FileFacts* facts) {
  return WithoutThrowing([&] {
    ScopedHandle file(OpenToLookAt(SystemPath(PathOf(place)), FILE_FLAG_OPEN_REPARSE_POINT));
    return file.valid() ? QueryFile(FromHandle(file.get()), facts) : LastError();
  });
}

// The file opened to update is shared with readers only: no other program writes it meanwhile.
int HoldOthersOff(FileHandle /*handle*/) { return kSuccess; }

// No other program can have the file open to write while it is open to update.
bool WritersStillHeldOff(FileHandle /*handle*/) { return true; }

bool HoldIntact(FileHandle /*handle*/) { return true; }

void LetOthersIn(FileHandle /*handle*/) {}

// The file read is open sharing reads only: a program that has it open for writing made that
// open fail, and none can open it for writing while it is open. It is not kept open, since the
// replace call moves no file open without shared deletion.
int HoldWritersOff(FileHandle /*handle*/) { return kNotSupported; }

bool HoldBrokenSomewhere() { return false; }

bool WriterWaits(FileHandle /*handle*/) { return false; }

// The content is written as it comes; a full disk fails the write, which leaves the file as it
// was.
int ReserveSpace(FileHandle /*handle*/, std::uint64_t /*size*/) { return kSuccess; }

int CheckWritable(const Place& place, const FileFacts& /*facts*/) {
  if (place.folder->OnReadOnlyFileSystem()) return kWriteProtected;
  // CreateFileW refuses to overwrite a read-only, hidden or system file, but moving a new file
  // over it would not (nor does Wine's CreateFileW for root): the attributes are checked here.
  constexpr DWORD kRefused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  DWORD attributes = GetFileAttributesW(SystemPath(PathOf(place)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  return (attributes & kRefused) != 0 ? kAccessDenied : kSuccess;
}

// A file keeps its identity when it is opened for writing.
bool CopiesUpForWriting(FileHandle /*handle*/) { return false; }

// The replace call keeps the owner of the file it replaces.
bool NeedsHandOver(const FileFacts& /*facts*/) { return false; }

// The replace call keeps the target's security descriptor and other properties on the new file.
int CopyOwnership(const FileFacts& /*facts*/, FileHandle /*output*/, bool* kept) {
  *kept = true;
  return kSuccess;
}

// The new file, private until now, takes the target's access list just before it takes the
// target's place, so that no one gains or loses access by the replacement; the replace call
// carries the rest over (attributes, named streams, the short name), and on Windows the access
// list as well. A file system without access lists has none to give.
int CopyExtendedAttributes(FileHandle source, FileHandle output, bool* kept) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  *kept = true;
  if (GetSecurityInfo(ToHandle(source), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return kSuccess;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // A protected list stays protected; any other goes on taking what its folder hands down.
  SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  *kept = SetSecurityInfo(ToHandle(output), SE_FILE_OBJECT, which, nullptr, nullptr, dacl,
                          nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return kSuccess;
}

int CopyPermissions(const FileFacts& /*facts*/, FileHandle /*output*/) { return kSuccess; }

int ReadBytes(FileHandle handle, char* buffer, std::size_t size, std::size_t* count) {
  if (IsConsole(ToHandle(handle))) return ReadConsoleBytes(ToHandle(handle), buffer, size, count);
  DWORD done = 0;
  DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
  if (!ReadFile(ToHandle(handle), buffer, chunk, &done, nullptr)) {
    int error = LastError();
    // The writer of a pipe has gone: the input has ended.
    if (error != kBrokenPipe) return error;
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

int SeekTo(FileHandle handle, std::uint64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(ToHandle(handle), position, nullptr, FILE_BEGIN) ? kSuccess : LastError();
}

// No other program can write the file meanwhile (see WritersStillHeldOff): its end is where the
// writing starts.
int WriteAtEnd(FileHandle handle, const char* data, std::size_t size) {
  LARGE_INTEGER none{};
  if (!SetFilePointerEx(ToHandle(handle), none, nullptr, FILE_END)) return LastError();
  return WriteBytes(handle, data, size, Stoppable::kYes);
}

int CutAt(FileHandle handle, std::uint64_t size) {
  int error = SeekTo(handle, size);
  return error == kSuccess ? TruncateHere(handle) : error;
}

// Blocks are not shared, nor copied inside the system, nor made holes, and every byte counts as
// data: a copy reads and writes them all.
int ShareContent(FileHandle /*from*/, FileHandle /*to*/) { return kNotSupported; }

int NextData(FileHandle /*handle*/, std::uint64_t offset, std::uint64_t end,
             std::uint64_t* data_begin, std::uint64_t* data_end) {
  *data_begin = offset < end ? offset : end;
  *data_end = end;
  return kSuccess;
}

int CopyRange(FileHandle /*from*/, std::uint64_t /*from_offset*/, FileHandle /*to*/,
              std::uint64_t /*to_offset*/, std::uint64_t /*length*/, std::uint64_t* copied,
              Stoppable /*stoppable*/) {
  *copied = 0;
  return kNotSupported;
}

int ClearRange(FileHandle /*handle*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {
  return kNotSupported;
}

int TruncateHere(FileHandle handle) {
  return SetEndOfFile(ToHandle(handle)) ? kSuccess : LastError();
}

int FlushFile(FileHandle handle) {
  return FlushFileBuffers(ToHandle(handle)) ? kSuccess : LastError();
}

// Only an administrator may flush a whole volume: files are flushed one by one.
int FlushFileSystemOf(FileHandle /*handle*/) { return kNotSupported; }

// The system writes a file's cached content out by itself; FlushFileBuffers waits for the rest.
void StartWriteBack(FileHandle /*handle*/) {}

int CloseFile(FileHandle handle) { return CloseHandle(ToHandle(handle)) ? kSuccess : LastError(); }

int RemoveFile(const Place& place) {
  return WithoutThrowing(
      [&] { return DeleteFileW(SystemPath(PathOf(place)).c_str()) ? kSuccess : LastError(); });
}

// The replace call moves the file that held `to` to the backup name and `from` to `to`, keeping
// the security descriptor, attributes, named streams and short name of the file it replaces on
// the file put in place. Where it fails, it leaves both files under their own names, but for
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: there the file that held `to` is moved back. Whatever the
// reason (a file system or share without the call, access denied, a file held open), nothing
// has moved then and the caller copies in place instead: a plain move over the file would drop
// what the replace call keeps.
int ReplaceKeepingOld(const Place& from, const Place& to, Place* displaced) {
  return WithoutThrowing([&] { return ReplaceWithBackup(from, to, displaced); });
}

// The process may have millions of handles open.
std::size_t MostOpenFiles() { return std::numeric_limits<std::size_t>::max(); }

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

InputEncoding EncodingOfInput(FileHandle handle) {
  return IsConsole(ToHandle(handle)) ? InputEncoding::kUnicode : InputEncoding::kCodePage;
}

bool IsUnicodeConsole(FileHandle handle) { return IsConsole(ToHandle(handle)); }

int WriteConsoleText(FileHandle handle, std::string_view text) {
  std::wstring wide = Widen(text);
  for (std::size_t done = 0; done < wide.size();) {
    auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, kConsoleChunk));
    DWORD written = 0;
    if (!WriteConsoleW(ToHandle(handle), wide.data() + done, chunk, &written, nullptr)) {
      return LastError();
    }
    if (written == 0) return kWriteFault;  // No progress.
    done += written;
  }
  return kSuccess;
}

bool StandardErrorTakesUnicode() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

std::string NameAsTextBytes(std::string_view name) {
  std::string converted;
  bool substituted = false;
  if (ToCodePage(kShiftJis, Widen(name), "?", &converted, &substituted) != kSuccess) {
    return std::string(name);
  }
  return converted;
}

bool LoadResourceText(int id, std::string* text) {
  // With a buffer size of 0, LoadStringW hands out the resource itself, not NUL-terminated.
  const wchar_t* wide = nullptr;
  int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id),
                           reinterpret_cast<LPWSTR>(&wide), 0);
  if (length <= 0 || wide == nullptr) return false;
  *text = Narrow(std::wstring_view(wide, static_cast<std::size_t>(length)));
  return true;
}

std::string ProgramFileName() {
  std::wstring wide;
  auto call = [](wchar_t* buffer, DWORD size) {
    DWORD length = GetModuleFileNameW(nullptr, buffer, size);
    return length < size ? length : size;  // Cut short: FetchText tries a larger buffer.
  };
  if (!FetchText(call, &wide)) return {};
  std::string path = Narrow(wide);
  std::size_t separator = LastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::uint32_t CodeOffset(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                    reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)));
}

void WriteStandardError(std::string_view text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == INVALID_HANDLE_VALUE || error == nullptr) return;
  if (IsConsole(error)) {
    WriteConsoleText(FromHandle(error), text);
  } else {
    WriteBytes(FromHandle(error), text.data(), text.size(), Stoppable::kNo);
  }
}

// A backslash is the path separator on Windows, which no name holds.
bool BackslashIsOrdinary() { return false; }

}  // namespace firstline::platform
