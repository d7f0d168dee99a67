// A launcher for the tests under Wine: starts a program with a raw command line read byte for
// byte from a file, with this process's standard handles, and passes its exit status through.
// No shell and no Wine argument conversion can hand over such lines: unbalanced quotes, ""
// pairs, tabs, double-byte characters of code page 932.
//
//   launch PROGRAM LINE-FILE   PROGRAM is started; the line's first token may name anything
//   launch - LINE-FILE         the system takes the program from the line's first token
//
// A failure of the launcher itself ends it with status 125 and a message on standard error.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kLauncherFailed = 125;

int Fail(const char* what) {
  std::fprintf(stderr, "launch: %s failed (%lu)\n", what, GetLastError());
  return kLauncherFailed;
}

// The process's standard handle `which`, made inheritable so the program gets it too.
HANDLE InheritableStandardHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

// The full path of `program` ("/tmp/x.exe" under Wine reads as a path on the current drive).
std::string FullPath(const char* program) {
  char buffer[MAX_PATH];
  DWORD length = GetFullPathNameA(program, MAX_PATH, buffer, nullptr);
  return length > 0 && length < MAX_PATH ? std::string(buffer, length) : std::string(program);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: launch PROGRAM|- LINE-FILE\n");
    return kLauncherFailed;
  }
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) return Fail("reading the line file");
  std::vector<char> line{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  line.push_back('\0');  // CreateProcessA may write into the line; it needs its own buffer.
  std::string program = std::string(argv[1]) == "-" ? std::string() : FullPath(argv[1]);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableStandardHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableStandardHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritableStandardHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr,
                      TRUE, 0, nullptr, nullptr, &startup, &started)) {
    return Fail("CreateProcessA");
  }
  DWORD status = kLauncherFailed;
  WaitForSingleObject(started.hProcess, INFINITE);
  if (!GetExitCodeProcess(started.hProcess, &status)) status = kLauncherFailed;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<int>(status);
}
